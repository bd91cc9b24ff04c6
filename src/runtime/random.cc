#include "runtime/random.h"

#include <chrono>

namespace tapestrel {
namespace {

uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t Rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

}  // namespace

void ClockRandom::Seed(uint64_t seed) {
  uint64_t a = SplitMix(seed), b = SplitMix(seed);
  s_[0] = static_cast<uint32_t>(a);
  s_[1] = static_cast<uint32_t>(a >> 32);
  s_[2] = static_cast<uint32_t>(b);
  s_[3] = static_cast<uint32_t>(b >> 32) | 1u;  // never all zero
}

void ClockRandom::Randomize() {
  // Nanoseconds, so runs started a millisecond apart differ.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  Seed(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

float ClockRandom::Draw() {
  uint32_t result = s_[0] + s_[3];
  uint32_t t = s_[1] << 9;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 11);
  // The top 24 bits fill a float's mantissa exactly: the value stays below 1.
  return static_cast<float>(result >> 8) * (1.0f / 16777216.0f);
}

}  // namespace tapestrel
