// Instruction-count driver for the closest search: fills a history of
// 100 000 events and runs a fixed number of queries through either the
// history or the floor loop. Under callgrind the count is exact; collect
// only the query loop and divide by the number of queries:
//   valgrind --tool=callgrind --toggle-collect='*run_queries*'
//            closest_instructions history 100
//   (the same with `floor`)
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

__attribute__((noinline)) uint64_t run_queries_floor(
    const std::vector<uint32_t>& stamps, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i)
    sum += bench::smallest_distance(stamps.data(), stamps.size(),
                                    bench::between_stamps(i, kStored, kStep));
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "history") != 0 &&
                    std::strcmp(argv[1], "floor") != 0)) {
    std::fprintf(stderr, "usage: %s history|floor QUERIES\n", argv[0]);
    return 2;
  }
  int count = std::atoi(argv[2]);
  uint64_t sum;
  if (std::strcmp(argv[1], "history") == 0) {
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
    sum = run_queries_floor(stamps, count);
  }
  std::printf("%s: %d queries over %u events (checksum %llu)\n", argv[1],
              count, kStored, static_cast<unsigned long long>(sum));
  return 0;
}
