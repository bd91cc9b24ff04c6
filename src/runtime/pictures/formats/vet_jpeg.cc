#include <algorithm>
#include <vector>

#include "runtime/pictures/formats/format_check.h"

namespace tapestrel::formats {
namespace {

bool IsFrameStart(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
         marker != 0xCC;
}

}  // namespace

// The JPEG decoder pads a file cut short with grey, so the markers must run
// up to the end-of-image marker; it leaves a component that no scan brings
// grey too. Each scan costs a pass over the whole picture: their number is
// bounded.
void VetJpeg(uint8_t*, const ByteReader& b, VettedPicture& vetted) {
  std::vector<uint8_t> components, scanned;
  int scans = 0;
  for (size_t at = 2;;) {
    if (b.U8(at) != 0xFF) Raise(Err::kInvalidPicture);
    while (b.U8(at) == 0xFF) ++at;  // fill bytes
    const uint8_t marker = b.U8(at++);
    if (marker == 0xD9) break;
    if (marker == 0x00) Raise(Err::kInvalidPicture);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    const uint16_t length = b.Be16(at);
    if (length < 2) Raise(Err::kInvalidPicture);
    if (IsFrameStart(marker)) {
      CheckPixels(b.Be16(at + 5), b.Be16(at + 3));
      components.clear();
      for (size_t i = 0, n = b.U8(at + 7); i < n; ++i)
        components.push_back(b.U8(at + 8 + 3 * i));
    }
    if (marker == 0xDA) {
      if (++scans > kMaxJpegScans) Raise(Err::kInvalidPicture);
      const size_t n = b.U8(at + 2);
      const bool first_dc =
          b.U8(at + 3 + 2 * n) == 0 && (b.U8(at + 5 + 2 * n) >> 4) == 0;
      // A progressive picture's components come with their DC scans.
      for (size_t i = 0; i < n && first_dc; ++i)
        scanned.push_back(b.U8(at + 3 + 2 * i));
    }
    at += length;
    if (marker != 0xDA) continue;
    // Coded data: a 0xFF in it is followed by 0 or, after any fill bytes,
    // a restart marker.
    for (;;) {
      at = b.Find(0xFF, at);
      size_t next = at + 1;
      while (b.U8(next) == 0xFF) ++next;
      const uint8_t code = b.U8(next);
      if (code != 0 && (code < 0xD0 || code > 0xD7)) break;
      at = next + 1;
    }
  }
  if (components.empty()) Raise(Err::kInvalidPicture);
  vetted.scans = scans;
  for (uint8_t id : components)
    if (std::find(scanned.begin(), scanned.end(), id) == scanned.end())
      Raise(Err::kInvalidPicture);
}

}  // namespace tapestrel::formats
