// Counting the set bits of the 64-bit masks the reader builds, a bit per byte.
#pragma once

#include <cstdint>

// The set bits of a word (the processor's own count needs a newer target than the build's).
inline int BitCount(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}
