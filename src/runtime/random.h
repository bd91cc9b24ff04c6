// The pseudo-random generator: seeded once from the clock, one draw per run.
#pragma once

#include <cstdint>

namespace tapestrel {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Randomize() = 0;
  // Uniform, at least 0 and below 1.
  virtual float Draw() = 0;
};

// xoshiro128+ seeded from a nanosecond clock.
class ClockRandom : public RandomSource {
 public:
  void Randomize() override;
  float Draw() override;
  void Seed(uint64_t seed);

 private:
  uint32_t s_[4] = {1, 2, 3, 4};
};

}  // namespace tapestrel
