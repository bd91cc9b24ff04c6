#include "runtime/failure/checked.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace tapestrel {
namespace {

TEST(Checked, OverflowRaisesAndLeavesTheTarget) {
  int16_t counter = 32767;
  EXPECT_EQ(
      test::FailureNumberOf([&] { counter = CheckedAdd<int16_t>(counter, 1); }),
      6);
  EXPECT_EQ(counter, 32767);
  EXPECT_EQ(CheckedAdd<int16_t>(32766, 1), 32767);
  EXPECT_EQ(test::FailureNumberOf([] { CheckedMul<int32_t>(2, 1 << 30); }), 6);
  EXPECT_EQ(CheckedMul<int32_t>(2, (1 << 30) - 1), 2147483646);
  EXPECT_EQ(test::FailureNumberOf([] { Narrow<int16_t>(32768); }), 6);
  EXPECT_EQ(Narrow<int16_t>(int32_t{-32768}), -32768);
}

TEST(Checked, FloatConversions) {
  EXPECT_EQ(RoundToEven<int32_t>(2.5), 2);
  EXPECT_EQ(RoundToEven<int32_t>(3.5), 4);
  EXPECT_EQ(RoundToEven<int32_t>(-1.0), -1);
  EXPECT_EQ(TruncateToInt<int16_t>(2.999), 2);
  EXPECT_EQ(test::FailureNumberOf([] { RoundToEven<int32_t>(3e9); }), 6);
  EXPECT_EQ(test::FailureNumberOf([] { RoundToEven<int32_t>(std::nan("")); }),
            6);
  EXPECT_EQ(test::FailureNumberOf([] { TruncateToInt<int16_t>(32768.0); }), 6);
}

}  // namespace
}  // namespace tapestrel
