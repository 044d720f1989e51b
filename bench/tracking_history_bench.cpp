// TrackingHistory costs: push and latest (constant in the capacity), and
// get_closest over a full history of 100 000 events next to its floor, a
// plain loop that finds the smallest distance in a contiguous array of as
// many u32 stamps (and that loop in fixed-size blocks, which the compiler
// vectorises). Compare the two with repetitions and random
// interleaving:
//   vorc_bench --benchmark_filter='Closest|Floor' --benchmark_repetitions=9
//              --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/closest_floor.h"
#include "vorc/src/tracking_history/tracking_history.h"

namespace {

using vorlin_hub_common::TrackingEvent;

constexpr uint32_t kStored = 100000;
constexpr uint32_t kStep = 8;  // stamps 0, 8, 16, ...

TrackingEvent event(uint32_t timestamp) {
  TrackingEvent e;
  e.timestamp = timestamp;
  e.aimpoint = {0.5f, -0.5f};
  e.pose.rotation.rows = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  e.distance = 2.5f;
  e.screen_id = 1;
  return e;
}

// Queries fall between stored stamps (never an exact hit, which would end
// the search early) and move across the whole range.
uint32_t query(uint64_t i) { return bench::between_stamps(i, kStored, kStep); }

void BM_Push(benchmark::State& state) {
  vorc::TrackingHistory history(static_cast<uint32_t>(state.range(0)));
  TrackingEvent e = event(0);
  for (auto _ : state) {
    ++e.timestamp;
    history.push(e);
  }
}
BENCHMARK(BM_Push)->Arg(16)->Arg(kStored);

void BM_Latest(benchmark::State& state) {
  uint32_t capacity = static_cast<uint32_t>(state.range(0));
  vorc::TrackingHistory history(capacity);
  for (uint32_t i = 0; i < capacity + 3; ++i) history.push(event(i * kStep));
  for (auto _ : state) benchmark::DoNotOptimize(history.latest());
}
BENCHMARK(BM_Latest)->Arg(16)->Arg(kStored);

void BM_Closest(benchmark::State& state) {
  vorc::TrackingHistory history(kStored);
  for (uint32_t i = 0; i < kStored; ++i) history.push(event(i * kStep));
  uint64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(history.closest(query(n++)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStored);
}
BENCHMARK(BM_Closest);

template <uint32_t (*Search)(const uint32_t*, size_t, uint32_t)>
void BM_Floor(benchmark::State& state) {
  std::vector<uint32_t> stamps(kStored);
  for (uint32_t i = 0; i < kStored; ++i) stamps[i] = i * kStep;
  uint64_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(Search(stamps.data(), stamps.size(), query(n++)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStored);
}
// The plain loop, and the same loop in fixed-size blocks.
BENCHMARK(BM_Floor<bench::smallest_distance>)->Name("BM_Floor");
BENCHMARK(BM_Floor<bench::smallest_distance_blocked>)->Name("BM_FloorBlocked");

}  // namespace
