// Instruction-count driver for the closest search: fills a history of
// 100 000 events and runs a fixed number of queries through the history,
// the plain floor loop or the blocked floor loop. Under callgrind the count
// is exact; collect only the query loop and divide by the query count:
//   valgrind --tool=callgrind --toggle-collect='*run_queries*'
//            closest_instructions history 100
//   (the same with `floor` and `blocked`)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/closest_floor.h"
#include "vorc/src/tracking_history/tracking_history.h"

namespace {

constexpr uint32_t kStored = 100000;
constexpr uint32_t kStep = 8;

__attribute__((noinline)) uint64_t run_queries_history(
    vorc::TrackingHistory& history, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i)
    sum += history.closest(bench::between_stamps(i, kStored, kStep))->timestamp;
  return sum;
}

template <uint32_t (*Search)(const uint32_t*, size_t, uint32_t)>
__attribute__((noinline)) uint64_t run_queries_floor(
    const std::vector<uint32_t>& stamps, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i)
    sum += Search(stamps.data(), stamps.size(),
                  bench::between_stamps(i, kStored, kStep));
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc == 3 ? argv[1] : "";
  bool history_mode = std::strcmp(mode, "history") == 0;
  bool floor_mode = std::strcmp(mode, "floor") == 0;
  bool blocked_mode = std::strcmp(mode, "blocked") == 0;
  if (!history_mode && !floor_mode && !blocked_mode) {
    std::fprintf(stderr, "usage: %s history|floor|blocked QUERIES\n", argv[0]);
    return 2;
  }
  int count = std::atoi(argv[2]);
  uint64_t sum;
  if (history_mode) {
    vorc::TrackingHistory history(kStored);
    vorlin_hub_common::TrackingEvent e;
    for (uint32_t i = 0; i < kStored; ++i) {
      e.timestamp = i * kStep;
      history.push(e);
    }
    sum = run_queries_history(history, count);
  } else {
    std::vector<uint32_t> stamps(kStored);
    for (uint32_t i = 0; i < kStored; ++i) stamps[i] = i * kStep;
    sum = floor_mode
              ? run_queries_floor<bench::smallest_distance>(stamps, count)
              : run_queries_floor<bench::smallest_distance_blocked>(stamps,
                                                                    count);
  }
  std::printf("%s: %d queries over %u events (checksum %llu)\n", mode, count,
              kStored, static_cast<unsigned long long>(sum));
  return 0;
}
