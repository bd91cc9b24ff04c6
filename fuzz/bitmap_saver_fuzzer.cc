// The bitmap saver round trip: an image of a fuzzed size and content is
// saved, read back as a viewer would, and must give the same pixels in a
// valid 24-bit bottom-up file of exactly the right size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "runtime/pictures/image/image.h"
#include "runtime/pictures/save/bitmap_saver.h"
#include "support/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tapestrel;
  using namespace tapestrel::fuzz;
  if (size < 3) return 0;
  static const std::string path = ScratchFolder() + "/wall.bmp";
  // Small sizes cover every row padding; the rest of the input is the pixels.
  const int32_t width = 1 + data[0] % 67;
  const int32_t height = 1 + data[1] % 67;
  const uint8_t fill = data[2];
  data += 3;
  size -= 3;

  Image image(width, height, fill * 0x010101u);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  for (int32_t y = 0; y < height && size > 0; ++y) {
    const size_t n = size < row_bytes ? size : row_bytes;
    std::memcpy(image.row(y), data, n);
    data += n;
    size -= n;
  }
  SavePicture(image, path);

  const test::Bmp bmp = test::ReadBmp(path);
  FUZZ_CHECK(bmp.valid);
  FUZZ_CHECK(bmp.type == 0x4D42 && bmp.bits_per_pixel == 24);
  FUZZ_CHECK(bmp.compression == 0 && bmp.stored_height > 0);
  FUZZ_CHECK(bmp.width == width && bmp.height == height);
  FUZZ_CHECK(bmp.file_size == bmp.bytes_on_disk);
  FUZZ_CHECK(bmp.bytes_on_disk == 54 + image.size_bytes());
  FUZZ_CHECK(bmp.padding_zero);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = image.row(y);
    for (int32_t x = 0; x < width; ++x, p += 3) {
      const uint32_t want = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      FUZZ_CHECK(bmp.at(x, y) == want);
    }
  }
  return 0;
}
