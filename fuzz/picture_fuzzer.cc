// The picture loader for one format, chosen by name at build time: each input
// is given the format's first signature (unless it has one), so the vetting and
// the decoder behind it see it. A load either gives a picture within the size
// limit whose rows can all be drawn, or raises out-of-memory or
// invalid-picture; anything else (a crash, an abort, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "runtime/failure/failure.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/formats/picture_format.h"

#ifndef TAPESTREL_FUZZ_FORMAT
#error "build with TAPESTREL_FUZZ_FORMAT, a format's name in formats.def"
#endif

namespace {

const tapestrel::PictureFormatRow& Format() {
  for (const auto& row : tapestrel::PictureFormats())
    if (std::strcmp(row.name, TAPESTREL_FUZZ_FORMAT) == 0) return row;
  std::abort();
}

const tapestrel::PictureFormatRow& kFormat = Format();
const std::string_view kSignature = kFormat.signatures.front();
constexpr int32_t kOutOfMemory = 7;
constexpr int32_t kInvalidPicture = 481;

// PNG files and icons, which may hold PNG entries, get their chunks'
// checksums made right after most mutations, so that mutations reach the
// decoders; one in eight keeps what the mutation made of them.
bool FixesChecksums() {
  return kFormat.id == tapestrel::PictureFormat::kPng ||
         kFormat.id == tapestrel::PictureFormat::kIcon;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size,
                                          size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (FixesChecksums() && seed % 8 != 0) {
    const bool signed_input =
        size >= kSignature.size() &&
        std::memcmp(data, kSignature.data(), kSignature.size()) == 0;
    tapestrel::fuzz::FixPngChecksums(
        data, size,
        kFormat.id == tapestrel::PictureFormat::kPng && !signed_input);
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tapestrel;
  using namespace tapestrel::fuzz;
  static const std::string path =
      ScratchFolder() + "/picture." + kFormat.extension;
  std::vector<uint8_t> file;
  if (size < kSignature.size() ||
      std::memcmp(data, kSignature.data(), kSignature.size()))
    file.assign(kSignature.begin(), kSignature.end());
  file.insert(file.end(), data, data + size);
  WriteWholeFile(path, file.data(), file.size());

  try {
    auto picture = LoadPicture(path);
    const int32_t w = picture->width(), h = picture->height();
    FUZZ_CHECK(w > 0 && h > 0);
    FUZZ_CHECK(static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <=
               kMaxPicturePixels);
    // Every row is read whole, as drawing on a surface does.
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int32_t y = 0; y < h; ++y)
      picture->BlendRow(y, 0x123456, row.data(), w);
    // And the rest of its data, as a save reads it.
    picture->Check();
  } catch (const Failure& f) {
    FUZZ_CHECK(f.number == kOutOfMemory || f.number == kInvalidPicture);
  }
  return 0;
}
