// Shared by the closest-search benchmark and its instruction-count driver.
#ifndef BENCH_CLOSEST_FLOOR_H_
#define BENCH_CLOSEST_FLOOR_H_

#include <cstddef>
#include <cstdint>

namespace bench {

// The floor of any closest-timestamp search: read every stamp once and
// reduce the distances (no wrap-around) to their minimum.
__attribute__((noinline)) inline uint32_t smallest_distance(
    const uint32_t* stamps, size_t count, uint32_t target) {
  uint32_t best = UINT32_MAX;
  for (size_t i = 0; i < count; ++i) {
    uint32_t s = stamps[i];
    uint32_t d = s > target ? s - target : target - s;
    best = d < best ? d : best;
  }
  return best;
}

// The same reduction in whole blocks of 512 stamps (a fixed trip count,
// which the compiler vectorises at -O2) plus a scalar tail: the floor for
// a search written with vector code in mind.
__attribute__((noinline)) inline uint32_t smallest_distance_blocked(
    const uint32_t* stamps, size_t count, uint32_t target) {
  constexpr size_t kBlock = 512;
  uint32_t best = UINT32_MAX;
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    const uint32_t* block = stamps + i;
    for (size_t j = 0; j < kBlock; ++j) {
      uint32_t s = block[j];
      uint32_t d = s > target ? s - target : target - s;
      best = d < best ? d : best;
    }
  }
  for (; i < count; ++i) {
    uint32_t s = stamps[i];
    uint32_t d = s > target ? s - target : target - s;
    best = d < best ? d : best;
  }
  return best;
}

// The i-th query over stamps 0, step, 2*step, ...: always between two
// stored stamps (an exact hit would let a search stop early), spread over
// the whole range.
inline uint32_t between_stamps(uint64_t i, uint32_t count, uint32_t step) {
  return static_cast<uint32_t>((i * 7919 % count) * step + step / 2 - 1);
}

}  // namespace bench

#endif  // BENCH_CLOSEST_FLOOR_H_
