#include "runtime/random.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace tapestrel {
namespace {

TEST(ClockRandom, DrawsStayInTheUnitInterval) {
  ClockRandom r;
  r.Seed(0);
  float lowest = 1, highest = 0;
  for (int i = 0; i < 200000; ++i) {
    float v = r.Draw();
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  EXPECT_LT(lowest, 0.001f);
  EXPECT_GT(highest, 0.999f);
}

TEST(ClockRandom, RunsAMillisecondApartDrawDifferently) {
  std::set<float> first_draws;
  for (int run = 0; run < 5; ++run) {
    ClockRandom r;
    r.Randomize();
    first_draws.insert(r.Draw());
    // The next run a millisecond later by the clock the seed comes from.
    const auto next =
        std::chrono::system_clock::now() + std::chrono::milliseconds(1);
    while (std::chrono::system_clock::now() < next) {
    }
  }
  EXPECT_EQ(first_draws.size(), 5u);
}

}  // namespace
}  // namespace tapestrel
