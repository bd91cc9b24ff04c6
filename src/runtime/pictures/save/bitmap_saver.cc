#include "runtime/pictures/save/bitmap_saver.h"

#include <array>
#include <cstdint>
#include <limits>

#include "runtime/failure/failure.h"
#include "runtime/files/atomic_file.h"
#include "runtime/phase_clock.h"

namespace tapestrel {
namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;
static_assert(kHeaderBytes == kBitmapHeaderBytes);
constexpr int32_t kPixelsPerMetre = 2835;  // 72 DPI

using Header = std::array<uint8_t, kHeaderBytes>;

void Put16(Header& h, size_t at, uint16_t v) {
  h[at] = static_cast<uint8_t>(v);
  h[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Header& h, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Header BitmapHeader(const Image& image, uint32_t body_bytes) {
  Header h{};
  h[0] = 'B';
  h[1] = 'M';
  Put32(h, 2, kHeaderBytes + body_bytes);
  Put32(h, 10, kHeaderBytes);
  Put32(h, 14, kInfoHeaderBytes);
  Put32(h, 18, static_cast<uint32_t>(image.width()));
  Put32(h, 22, static_cast<uint32_t>(image.height()));  // positive: bottom-up
  Put16(h, 26, 1);                                      // planes
  Put16(h, 28, 24);                                     // bits per pixel
  Put32(h, 30, 0);                                      // BI_RGB
  Put32(h, 34, body_bytes);
  Put32(h, 38, kPixelsPerMetre);
  Put32(h, 42, kPixelsPerMetre);
  return h;  // no palette: colours used and important stay 0
}

}  // namespace

void SavePicture(const Image& image, const std::string& path) {
  const PhaseScope saving(Phase::kSave);
  if (image.empty()) Raise(Err::kInvalidPicture);
  const size_t body = image.size_bytes();
  if (body > std::numeric_limits<uint32_t>::max() - kHeaderBytes)
    Raise(Err::kOverflow);
  const Header header = BitmapHeader(image, static_cast<uint32_t>(body));

  AtomicFile file;
  try {
    file.Open(path);
    file.Write(header.data(), header.size());
    image.WriteBody(
        [&file](uint64_t offset, const uint8_t* bytes, size_t size) {
          file.WriteAt(kHeaderBytes + offset, bytes, size);
        });
    // Every row of a picture decoded as it is read, those the image does
    // not show too: a damaged one is refused as when decoded whole.
    image.Check();
    file.Commit();
  } catch (const Failure&) {
    // Such a picture may be damaged further on than the file got: that is
    // what is told, as when it was found on loading, before any saving.
    image.Check();
    throw;
  }
}

}  // namespace tapestrel
