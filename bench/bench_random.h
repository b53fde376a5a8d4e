// A small random number generator (xorshift) of the benchmarks' own, so that
// the files they generate are the same on every machine.
#pragma once

#include <cstdint>

struct BenchRandom {
  std::uint64_t state;
  explicit BenchRandom(std::uint64_t seed) : state(seed) {}
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 11);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return low + Next() % (high - low + 1);
  }
};
