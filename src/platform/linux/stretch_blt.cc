// StretchBlt over our device contexts. A negative extent counts from its
// origin inclusive, as GDI does: origin W-1 and extent -W give columns W-1
// down to 0.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/windows_api.h"

namespace {

// The k-th of `n` positions walked from `origin` in the direction of `extent`.
int Walk(int origin, int extent, int k) {
  return extent < 0 ? origin - k : origin + k;
}

// Pixel index along a source axis for destination step k of n.
int Scale(int k, int src_n, int dst_n) {
  return static_cast<int>(static_cast<long long>(k) * src_n / dst_n);
}

uint8_t* Pixel(HDC dc, int x, int y) {
  return dc->bits + static_cast<size_t>(dc->height - 1 - y) * dc->stride +
         static_cast<size_t>(x) * 3;
}

void CopyRow(HDC dest, int x, int y, int width, HDC src, int src_x, int src_y,
             int src_width) {
  int dst_n = std::abs(width), src_n = std::abs(src_width);
  bool reversed = (width < 0) != (src_width < 0);
  if (src_n == dst_n) {
    // Equal sizes: clip once, then a straight or a reversed run.
    int lo = 0, hi = dst_n;
    auto clip = [&](int origin, int extent, int limit) {
      // Step k lands on origin +/- k; keep 0 <= that < limit.
      int first = extent < 0 ? origin - limit + 1 : -origin;
      int last = extent < 0 ? origin + 1 : limit - origin;
      if (first > lo) lo = first;
      if (last < hi) hi = last;
    };
    clip(x, width, dest->width);
    clip(src_x, src_width, src->width);
    if (lo >= hi) return;
    // From the destination's leftmost pixel, in its memory order.
    int first = width < 0 ? hi - 1 : lo;
    uint8_t* d = Pixel(dest, Walk(x, width, first), y);
    const uint8_t* s = Pixel(src, Walk(src_x, src_width, first), src_y);
    if (!reversed) {
      std::memmove(d, s, static_cast<size_t>(hi - lo) * 3);
    } else {
      for (int k = lo; k < hi; ++k, d += 3, s -= 3) {
        const uint8_t b = s[0], g = s[1], r = s[2];
        d[0] = b;
        d[1] = g;
        d[2] = r;
      }
    }
    return;
  }
  uint8_t* drow = Pixel(dest, 0, y);
  const uint8_t* srow = Pixel(src, 0, src_y);
  for (int k = 0; k < dst_n; ++k) {
    int dx = Walk(x, width, k);
    int sx = Walk(src_x, src_width, Scale(k, src_n, dst_n));
    if (dx < 0 || dx >= dest->width || sx < 0 || sx >= src->width) continue;
    std::memcpy(drow + dx * 3, srow + sx * 3, 3);
  }
}

// Rows drawn between two reports to the destination's owner.
constexpr int kBand = 64;

using BandHook = void (*)(void* owner, int32_t top, int32_t rows, int32_t left,
                          int32_t width);

// Tells `hook` of the destination rows of steps [k0, k1), within bounds.
void Tell(BandHook hook, HDC dest, int x, int y, int width, int height, int k0,
          int k1) {
  if (!hook || k0 >= k1) return;
  int top = std::max(std::min(Walk(y, height, k0), Walk(y, height, k1 - 1)), 0);
  int end = std::min(std::max(Walk(y, height, k0), Walk(y, height, k1 - 1)) + 1,
                     dest->height);
  int left = std::max(width < 0 ? x + width + 1 : x, 0);
  int right = std::min(width < 0 ? x + 1 : x + width, dest->width);
  if (top < end && left < right)
    hook(dest->owner, top, end - top, left, right - left);
}

}  // namespace

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src,
                int src_x, int src_y, int src_width, int src_height,
                DWORD rop) {
  if (!dest || !src || !dest->bits || !src->bits || rop != SRCCOPY) return 0;
  if (width == 0 || height == 0 || src_width == 0 || src_height == 0) return 0;
  if (src->reading) src->reading(src->owner);
  const int dst_rows = std::abs(height), src_rows = std::abs(src_height);
  // Rows go in the destination's memory order, bottom row first, as the
  // pages of a fresh file are had fastest. Onto itself, the walk stays
  // top-down, as a copy within one bitmap has always gone.
  const int bands = (dst_rows + kBand - 1) / kBand;
  const bool upwards = height > 0 && dest != src;
  for (int b = 0; b < bands; ++b) {
    const int band = upwards ? bands - 1 - b : b;
    const int k0 = band * kBand, k1 = std::min(k0 + kBand, dst_rows);
    Tell(dest->drawing, dest, x, y, width, height, k0, k1);
    for (int i = 0; i < k1 - k0; ++i) {
      const int k = upwards ? k1 - 1 - i : k0 + i;
      int dy = Walk(y, height, k);
      int sy = Walk(src_y, src_height, Scale(k, src_rows, dst_rows));
      if (dy < 0 || dy >= dest->height || sy < 0 || sy >= src->height)
        continue;
      CopyRow(dest, x, dy, width, src, src_x, sy, src_width);
    }
    Tell(dest->drawn, dest, x, y, width, height, k0, k1);
  }
  return 1;
}
