// What a picture's load comes to, by the program's decoders or by
// GdkPixbuf's loader given the vetted bytes whole (as it decoded GIF and
// BMP before): for the tests that hold the two to the same verdicts and
// pixels. And a file's bytes read as from a file, a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/pictures/formats/byte_reader.h"
#include "support/temp_dir.h"

namespace tapestrel::test {

// Its failure number (0 for none), else every pixel over the background,
// as 0x00RRGGBB, rows from the top.
struct Outcome {
  int32_t failure = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o);

// LoadPicture of `bytes` written to `name` in `folder`, every row read.
Outcome ByTheDecoder(const TempDir& folder, const std::string& name,
                     const std::vector<uint8_t>& bytes, uint32_t background);

// The loader of type `loader` ("gif", "bmp") given what the vetting leaves
// of `bytes`, as Tapestrel once did; what it says on standard error is
// kept from the test's. `every_row`, when given, tells whether it made
// each row.
Outcome ByTheLoader(std::vector<uint8_t> bytes, const char* loader,
                    uint32_t background, bool* every_row = nullptr);

// Bytes read as a file is, at most `most` at a time.
class Pieces final : public ByteSource {
 public:
  Pieces(const std::vector<uint8_t>& bytes, size_t most)
      : bytes_(bytes), most_(most) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, uint8_t* into, size_t count) const override;

 private:
  const std::vector<uint8_t>& bytes_;
  size_t most_;
};

}  // namespace tapestrel::test
