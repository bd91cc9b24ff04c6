#include "runtime/pictures/image/image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "runtime/failure/failure.h"
#include "support/child_process.h"

namespace tapestrel {
namespace {

using test::FailureNumberOf;

TEST(Image, FillsEveryPixelAndZeroesThePadding) {
  Image image(5, 3, 0x123456);
  ASSERT_EQ(image.stride(), 16u);
  ASSERT_EQ(image.size_bytes(), 48u);
  for (int32_t y = 0; y < 3; ++y) {
    const uint8_t* row = image.row(y);
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(row[3 * x], 0x56);
      EXPECT_EQ(row[3 * x + 1], 0x34);
      EXPECT_EQ(row[3 * x + 2], 0x12);
    }
    EXPECT_EQ(row[15], 0);
  }
  image.Fill(0xABCDEF);
  EXPECT_EQ(image.row(2)[14], 0xAB);
  EXPECT_EQ(image.row(2)[15], 0);
}

TEST(Image, FillsOutsideABlockAndKeepsTheBlock) {
  Image image(5, 3, 0x000000);
  image.row(0)[0] = 7;
  image.row(1)[3] = 9;
  image.row(2)[0] = 5;
  image.FillOutside(2, 2, 0x123456);
  // Inside the top-left 2 x 2 block: as drawn.
  EXPECT_EQ(image.row(0)[0], 7);
  EXPECT_EQ(image.row(1)[3], 9);
  EXPECT_EQ(image.row(1)[5], 0);
  // Beside and below it: the colour, and the padding zero.
  EXPECT_EQ(image.row(0)[6], 0x56);
  EXPECT_EQ(image.row(1)[14], 0x12);
  EXPECT_EQ(image.row(2)[0], 0x56);
  EXPECT_EQ(image.row(2)[14], 0x12);
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(image.row(y)[15], 0);
}

TEST(Image, FillOutsideTheWholeImageSetsOnlyThePadding) {
  Image image(5, 2);
  for (int32_t y = 0; y < 2; ++y) {
    std::memset(image.row(y), 0xEE, image.stride());
  }
  image.FillOutside(5, 2, 0x123456);
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(image.row(y)[14], 0xEE);
    EXPECT_EQ(image.row(y)[15], 0);
  }
}

TEST(Image, ItsDeviceContextIsOfItsSize) {
  Image image(7, 4, 0);
  const HDC dc = image.dc();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->width, 7);
  EXPECT_EQ(dc->height, 4);
  // Bottom-up: the top row is the last in memory.
  EXPECT_EQ(image.row(0), image.bits() + 3 * 24);
}

TEST(Image, NoSizeMeansNoPixels) {
  for (auto [width, height] : {std::pair{0, 0}, {4, 0}, {0, 4}, {-3, 2}}) {
    Image image(width, height, 0xFFFFFF);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.bits(), nullptr);
    EXPECT_EQ(image.dc(), nullptr);
    EXPECT_EQ(image.size_bytes(), 0u);
  }
}

TEST(Image, SizesBeyondMemoryAreOutOfMemory) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t out_of_memory = MakeFailure(Err::kOutOfMemory).number;
  for (auto [width, height] : {std::pair{100000, 100000},
                               {max, 1},
                               {1, max},
                               {max, max},
                               {30000, 30000},
                               // a tile beyond 2 GB, within 2^30 pixels
                               {26758, 26756}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    EXPECT_EQ(FailureNumberOf([&] { Image(width, height, 0); }), out_of_memory);
  }
  EXPECT_EQ(FailureNumberOf([&] { Image::StrideFor(max); }), out_of_memory);
}

// At most 2^31 - 65 bytes of pixels, rows padded to 4 bytes; sizes only, so
// nothing is allocated.
TEST(Image, TheBoundIsJustUnderTwoGigabytesOfPaddedRows) {
  const int32_t out_of_memory = MakeFailure(Err::kOutOfMemory).number;
  EXPECT_EQ(Image::BytesFor(715827860, 1), 2147483580u);
  // 2147483583 bytes of row, 2147483584 padded.
  EXPECT_EQ(Image::StrideFor(715827861), 2147483584u);
  EXPECT_EQ(FailureNumberOf([] { Image::BytesFor(715827861, 1); }),
            out_of_memory);
  EXPECT_EQ(FailureNumberOf([] { Image::StrideFor(715827862); }),
            out_of_memory);
  // The mirror tile of a 15000-pixel-wide picture, the whole-run cases'.
  EXPECT_EQ(Image::BytesFor(29998, 23860), 2147304560u);
  EXPECT_EQ(FailureNumberOf([] { Image::BytesFor(29998, 23862); }),
            out_of_memory);
}

TEST(Image, MemoryThatCannotBeHadIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve their shadow beyond any address "
                  "space limit; the plain build runs this";
#endif
  // Within the size limit, but not within this address space.
  const auto outcome = test::RunInChild([] {
    const rlimit limit{size_t{512} << 20, size_t{512} << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return -2;
    // Had as they are wanted: an image is composed whole when read whole.
    return FailureNumberOf([] { Image(16000, 16000, 0).bits(); });
  });
  ASSERT_TRUE(outcome.finished) << "child ended by signal " << outcome.signal;
  EXPECT_EQ(outcome.value, MakeFailure(Err::kOutOfMemory).number);
}

}  // namespace
}  // namespace tapestrel
