// A small seeded random number generator (SplitMix64) for the simulation.
//
// The same seed gives the same sequence on every platform: the helpers
// below derive their values from the raw 64-bit outputs themselves instead
// of the standard library's distributions, whose results differ between
// implementations.
//
// Thread-safety: none; each owner keeps its own generator.
#ifndef VHUB_SIM_RNG_H_
#define VHUB_SIM_RNG_H_

#include <cmath>
#include <cstdint>

namespace vhub_sim {

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform in [low, high).
  double uniform(double low, double high) {
    return low + (high - low) * unit();
  }

  // Uniform in [0, count); count > 0.
  uint32_t below(uint32_t count) {
    return static_cast<uint32_t>((next() >> 32) * count >> 32);
  }

  // Exponentially distributed with the given mean: the gap between events
  // that happen at random at 1 / mean per unit of time.
  double exponential(double mean) { return -mean * std::log1p(-unit()); }

  // A generator for a sub-stream, independent of this one's later values.
  Rng fork() { return Rng(next()); }

 private:
  uint64_t state_;
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_RNG_H_
