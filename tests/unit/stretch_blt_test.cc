#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/windows_api.h"
#include "runtime/pictures/image/image.h"

namespace tapestrel {
namespace {

// Each pixel holds its own coordinates, so every copy is traceable.
Image Numbered(int32_t w, int32_t h) {
  Image img(w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = img.row(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 1;
    }
  return img;
}

std::pair<int, int> At(const Image& img, int x, int y) {
  const uint8_t* p = img.row(y) + 3 * x;
  return p[2] ? std::pair<int, int>{p[0], p[1]} : std::pair<int, int>{-1, -1};
}

TEST(StretchBlt, NegativeExtentsCountFromTheOriginInclusive) {
  const int W = 5, H = 3;
  Image src = Numbered(W + 1, H + 2);
  Image dst(2 * W, 2 * H, 0);
  StretchBlt(dst.dc(), W, 0, W, H, src.dc(), W - 1, 0, -W, H, SRCCOPY);
  StretchBlt(dst.dc(), 0, H, W, H, src.dc(), 0, H - 1, W, -H, SRCCOPY);
  StretchBlt(dst.dc(), W, H, W, H, src.dc(), W - 1, H - 1, -W, -H, SRCCOPY);
  StretchBlt(dst.dc(), 0, 0, W, H, src.dc(), 0, 0, W, H, SRCCOPY);
  auto fold = [](int v, int n) { return v < n ? v : 2 * n - 1 - v; };
  for (int y = 0; y < 2 * H; ++y)
    for (int x = 0; x < 2 * W; ++x)
      EXPECT_EQ(At(dst, x, y), std::make_pair(fold(x, W), fold(y, H)))
          << x << "," << y;
}

TEST(StretchBlt, ClipsToBothImages) {
  Image src = Numbered(4, 4);
  Image dst(3, 3, 0);
  // Reaches past the destination's right and bottom and the source's left.
  StretchBlt(dst.dc(), 1, 1, 4, 4, src.dc(), 1, 1, -4, 4, SRCCOPY);
  EXPECT_EQ(At(dst, 0, 0), std::make_pair(-1, -1));
  EXPECT_EQ(At(dst, 1, 1), std::make_pair(1, 1));
  EXPECT_EQ(At(dst, 2, 1), std::make_pair(0, 1));
  EXPECT_EQ(At(dst, 2, 2), std::make_pair(0, 2));
  // Zero extents and an empty image copy nothing.
  Image empty;
  EXPECT_FALSE(StretchBlt(dst.dc(), 0, 0, 0, 3, src.dc(), 0, 0, 0, 3, SRCCOPY));
  EXPECT_FALSE(
      StretchBlt(empty.dc(), 0, 0, 2, 2, src.dc(), 0, 0, 2, 2, SRCCOPY));
}

// A context that is no image's, as GDI's would be from another device: the
// copy fails and draws nothing.
TEST(StretchBlt, FromAContextThatIsNoImagesFails) {
  struct Foreign : DeviceContext {
    bool Draw(const StretchCopy&, DeviceContext&) override { return false; }
  } foreign;
  foreign.width = foreign.height = 4;
  Image dst = Numbered(3, 3);
  EXPECT_FALSE(StretchBlt(dst.dc(), 0, 0, 3, 3, &foreign, 0, 0, 3, 3, SRCCOPY));
  EXPECT_EQ(At(dst, 1, 2), std::make_pair(1, 2));
}

TEST(StretchBlt, StretchesByNearestPixel) {
  Image src = Numbered(2, 1);
  Image dst(4, 1, 0);
  StretchBlt(dst.dc(), 0, 0, 4, 1, src.dc(), 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(At(dst, 1, 0), std::make_pair(0, 0));
  EXPECT_EQ(At(dst, 2, 0), std::make_pair(1, 0));
}

// Row by row, as an image that keeps its copies lays them when it composes
// its rows: each destination row gets one source row, clipped to both.
TEST(StretchBlt, NamesTheSourceRowOfEachDestinationRow) {
  // Mirrored both ways and hanging over the destination's bottom.
  const StretchCopy copy{6, 20, 8, 300, 7, 299, -8, -300};
  for (int dy = -1; dy <= 250; ++dy) {
    const int sy = StretchSourceRow(copy, 250, 300, dy);
    if (dy < 20 || dy >= 250) {
      EXPECT_EQ(sy, -1) << "row " << dy;
    } else {
      EXPECT_EQ(sy, 299 - (dy - 20)) << "row " << dy;
    }
  }
  // Rows the source lacks are no rows.
  EXPECT_EQ(StretchSourceRow({0, 0, 4, 4, 0, 1, 4, -4}, 4, 10, 2), -1);
  EXPECT_EQ(StretchSourceRow({0, 0, 4, 4, 0, 1, 4, -4}, 4, 10, 1), 0);
  const StretchColumns columns = StretchColumnsOf(copy, 10, 8);
  EXPECT_EQ(columns.left, 6);
  EXPECT_EQ(columns.right, 10);
  EXPECT_EQ(columns.from, 7);
  EXPECT_EQ(columns.step, -1);  // mirrored
  EXPECT_FALSE(columns.stretched);
}

TEST(StretchBlt, LaysOneRow) {
  const uint8_t src[] = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  uint8_t dest[12] = {};
  StretchRow({1, 0, 3, 1, 2, 0, -3, 1}, 4, dest, 3, src);
  const uint8_t want[] = {0, 0, 0, 3, 3, 3, 2, 2, 2, 1, 1, 1};
  EXPECT_TRUE(std::equal(dest, dest + 12, want));
}

}  // namespace
}  // namespace tapestrel
