// StretchBlt over our device contexts. A negative extent counts from its
// origin inclusive, as GDI does: origin W-1 and extent -W give columns W-1
// down to 0. What is here knows rows: which source row lands on a
// destination row, and how a row is laid. The destination decides when.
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

}  // namespace

int StretchSourceRow(const StretchCopy& copy, int dest_height, int src_height,
                     int dy) {
  if (dy < 0 || dy >= dest_height) return -1;
  const int k = copy.height < 0 ? copy.y - dy : dy - copy.y;
  const int dst_n = std::abs(copy.height), src_n = std::abs(copy.src_height);
  if (k < 0 || k >= dst_n) return -1;
  const int sy = Walk(copy.src_y, copy.src_height, Scale(k, src_n, dst_n));
  return sy >= 0 && sy < src_height ? sy : -1;
}

StretchColumns StretchColumnsOf(const StretchCopy& copy, int dest_width,
                                int src_width) {
  const int dst_n = std::abs(copy.width), src_n = std::abs(copy.src_width);
  StretchColumns columns;
  columns.step = (copy.width < 0) != (copy.src_width < 0) ? -1 : 1;
  // Step k lands on origin +/- k; keep 0 <= that < limit.
  int lo = 0, hi = dst_n;
  auto clip = [&](int origin, int extent, int limit) {
    const int first = extent < 0 ? origin - limit + 1 : -origin;
    const int last = extent < 0 ? origin + 1 : limit - origin;
    lo = std::max(lo, first);
    hi = std::min(hi, last);
  };
  clip(copy.x, copy.width, dest_width);
  if (src_n != dst_n) {
    columns.stretched = true;
  } else {
    clip(copy.src_x, copy.src_width, src_width);
  }
  if (lo >= hi) return columns;
  // From the destination's leftmost pixel.
  const int first = copy.width < 0 ? hi - 1 : lo;
  columns.left = Walk(copy.x, copy.width, first);
  columns.right = columns.left + (hi - lo);
  columns.from = Walk(copy.src_x, copy.src_width, first);
  return columns;
}

void StretchRow(const StretchCopy& copy, int dest_width, uint8_t* dest,
                int src_width, const uint8_t* src) {
  const StretchColumns c = StretchColumnsOf(copy, dest_width, src_width);
  if (c.left >= c.right) return;
  if (!c.stretched) {
    uint8_t* d = dest + 3 * static_cast<size_t>(c.left);
    const uint8_t* s = src + 3 * static_cast<size_t>(c.from);
    const int n = c.right - c.left;
    if (c.step > 0) {
      std::memmove(d, s, static_cast<size_t>(n) * 3);
      return;
    }
    for (int k = 0; k < n; ++k, d += 3, s -= 3) {
      const uint8_t b = s[0], g = s[1], r = s[2];
      d[0] = b;
      d[1] = g;
      d[2] = r;
    }
    return;
  }
  const int dst_n = std::abs(copy.width), src_n = std::abs(copy.src_width);
  for (int k = 0; k < dst_n; ++k) {
    const int dx = Walk(copy.x, copy.width, k);
    const int sx = Walk(copy.src_x, copy.src_width, Scale(k, src_n, dst_n));
    if (dx < 0 || dx >= dest_width || sx < 0 || sx >= src_width) continue;
    std::memcpy(dest + 3 * static_cast<size_t>(dx),
                src + 3 * static_cast<size_t>(sx), 3);
  }
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src,
                int src_x, int src_y, int src_width, int src_height,
                DWORD rop) {
  if (!dest || !src || rop != SRCCOPY) return 0;
  if (width == 0 || height == 0 || src_width == 0 || src_height == 0) return 0;
  return dest->Draw({x, y, width, height, src_x, src_y, src_width, src_height},
                    *src)
             ? 1
             : 0;
}
