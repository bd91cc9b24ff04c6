// A picture file as the Linux decoders read it: held open while they read
// their rows from it as they need them, by positioned reads, so that none
// of it stays in memory; or its bytes read whole, for the formats whose
// checks narrow them in place (icons) or walk them whole (JPEG).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/files/input_file.h"
#include "runtime/pictures/formats/byte_reader.h"

namespace tapestrel {

// Shared by the picture and the decoder that reads its rows.
using SharedSource = std::shared_ptr<const ByteSource>;

class PictureFile final : public ByteSource {
 public:
  // Raises the failures ReadWholeFile does for the file at `path`, the
  // out-of-memory one for a file longer than `max_size`.
  PictureFile(const std::string& path, uint64_t max_size);
  uint64_t size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* into, size_t count) const override;

 private:
  InputFile file_;
  uint64_t size_;
};

// A file's bytes in memory, read as a file is.
class HeldBytes final : public ByteSource {
 public:
  explicit HeldBytes(FileBytes bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size; }
  size_t ReadAt(uint64_t offset, uint8_t* into, size_t count) const override;
  const uint8_t* bytes() const override { return bytes_.data.get(); }

 private:
  FileBytes bytes_;
};

}  // namespace tapestrel
