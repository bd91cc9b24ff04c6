#include <gtest/gtest.h>

#include <vector>

#include "platform/windows_api.h"
#include "runtime/pictures/image.h"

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

TEST(StretchBlt, StretchesByNearestPixel) {
  Image src = Numbered(2, 1);
  Image dst(4, 1, 0);
  StretchBlt(dst.dc(), 0, 0, 4, 1, src.dc(), 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(At(dst, 1, 0), std::make_pair(0, 0));
  EXPECT_EQ(At(dst, 2, 0), std::make_pair(1, 0));
}

// The bands a destination is told of cover the rows drawn, clipped, once each.
TEST(StretchBlt, TellsTheDestinationOfEachBandDrawn) {
  struct Band {
    int32_t top, rows, left, width;
  };
  struct Told {
    std::vector<Band> drawing, drawn;
  } told;
  Image src = Numbered(8, 300);
  Image dst(10, 250, 0);
  HDC dc = dst.dc();
  dc->owner = &told;
  dc->drawing = [](void* owner, int32_t top, int32_t rows, int32_t left,
                   int32_t width) {
    auto* t = static_cast<Told*>(owner);
    // Each band is drawn before the next is announced.
    EXPECT_EQ(t->drawing.size(), t->drawn.size());
    t->drawing.push_back({top, rows, left, width});
  };
  dc->drawn = [](void* owner, int32_t top, int32_t rows, int32_t left,
                 int32_t width) {
    static_cast<Told*>(owner)->drawn.push_back({top, rows, left, width});
  };
  // Mirrored both ways and hanging over the destination's right and bottom.
  StretchBlt(dc, 6, 20, 8, 300, src.dc(), 7, 299, -8, -300, SRCCOPY);

  std::vector<int> rows(250, 0);
  ASSERT_EQ(told.drawing.size(), told.drawn.size());
  for (size_t i = 0; i < told.drawn.size(); ++i) {
    const Band& band = told.drawn[i];
    EXPECT_EQ(told.drawing[i].top, band.top);
    EXPECT_EQ(told.drawing[i].rows, band.rows);
    EXPECT_LE(band.rows, 64);
    EXPECT_EQ(band.left, 6);
    EXPECT_EQ(band.width, 4);
    // In memory order: the bitmap's rows are stored bottom-up.
    if (i > 0) {
      EXPECT_LT(band.top, told.drawn[i - 1].top);
    }
    for (int32_t y = band.top; y < band.top + band.rows; ++y) ++rows[y];
  }
  for (int32_t y = 0; y < 250; ++y)
    EXPECT_EQ(rows[y], y >= 20 ? 1 : 0) << "row " << y;
  // Whatever the order of the bands, each copy is the same.
  for (int32_t y = 20; y < 250; ++y)
    EXPECT_EQ(At(dst, 6, y), std::make_pair(7, (299 - (y - 20)) % 256))
        << "row " << y;
}

}  // namespace
}  // namespace tapestrel
