// Writes the small seed corpora under fuzz/corpus/<target>/: a few valid
// inputs per target, made by the test encoders, so the fuzzers start from
// real structure. Run by hand (build/fuzz/fuzz/make_seeds fuzz/corpus) when
// an encoder or a format changes; its output is committed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/hostile_pictures.h"
#include "support/picture_files.h"

namespace {

using tapestrel::test::Encode;
using tapestrel::test::Pattern;
using tapestrel::test::PictureKind;
using tapestrel::test::Pixels;
using Bytes = std::vector<uint8_t>;

std::filesystem::path root;

void Put(const std::string& target, const std::string& name, const Bytes& b) {
  const auto folder = root / target;
  std::filesystem::create_directories(folder);
  tapestrel::test::WriteBytes((folder / name).string(), b);
}

void Put(const std::string& target, const std::string& name,
         const std::string& text) {
  Put(target, name, Bytes(text.begin(), text.end()));
}

Pixels WithAlpha(int32_t w, int32_t h) {
  Pixels p = Pattern(w, h);
  for (size_t i = 0; i < p.argb.size(); i += 3) p.argb[i] &= 0x00FFFFFF;
  for (size_t i = 1; i < p.argb.size(); i += 3)
    p.argb[i] = (p.argb[i] & 0x00FFFFFF) | 0x80000000;
  return p;
}

void Pictures(const std::string& target, PictureKind kind) {
  Put(target, "pattern-5x3", Encode(kind, Pattern(5, 3)));
  Put(target, "pattern-1x1", Encode(kind, Pattern(1, 1)));
  Put(target, "pattern-17x9", Encode(kind, Pattern(17, 9)));
  if (kind != PictureKind::kJpeg && kind != PictureKind::kBmp)
    Put(target, "alpha-4x4", Encode(kind, WithAlpha(4, 4)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
    return 2;
  }
  root = argv[1];

  Put("file_list", "crlf",
      "C:\\wall.bmp\r\nm,a.png\r\n t , b.bmp\r\nc.gif\r\n");
  Put("file_list", "lf-and-cr", "wall.bmp\nT,x,y.png\r,\rmirror , sky.jpg");
  Put("file_list", "utf8", "w\xC3\xA9.bmp\r\n\xC3\x89,\xE2\x82\xAC.png\r\n");
  Put("file_list", "odd-bytes",
      std::string("a\0b\r\n\x80,\xFF\xFE\r\n\t,\t\r\n", 17));
  // UTF-16 after its mark: a surrogate pair, a lone one, an odd last byte.
  Put("file_list", "utf16le",
      std::string("\xFF\xFEw\0.\0\r\0\n\0m\0,\0=\xD8\0\xDE\0\xD8\r\0x", 23));
  Put("file_list", "utf16be",
      std::string("\xFE\xFF\0w\0\r\0t\0,\x80\xCC\0\n", 14));

  Put("main", "styles", "\x10m,a.bmp\r\nt, b.bmp \r\nn,d\r\nmissing.png\r\n");
  Put("main", "mirror", std::string("\x00M,a.bmp", 8));
  Put("main", "wildcards", "\x80*.bmp\r\n ,a.bmp\r\n?.bmp\r\n");

  for (const auto& format : tapestrel::PictureFormats())
    Pictures(std::string("picture_") + format.name, format.id);
  // Arithmetic coding, which the encoders above never write.
  using tapestrel::test::JpegOfGreyBlocks;
  Put("picture_jpeg", "arithmetic-17x9", JpegOfGreyBlocks(17, 9, 0, true));
  Put("picture_jpeg", "arithmetic-restarts-17x9",
      JpegOfGreyBlocks(17, 9, 1, true));
  Put("picture_jpeg", "arithmetic-progressive-17x9",
      JpegOfGreyBlocks(17, 9, 0, true, true));

  Put("bitmap_saver", "1x1", Bytes{0, 0, 7, 1, 2, 3});
  Put("bitmap_saver", "3x2", Bytes{2, 1, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  Put("bitmap_saver", "5x5-gradient", [] {
    Bytes b{4, 4, 0x80};
    for (int i = 0; i < 75; ++i) b.push_back(static_cast<uint8_t>(i * 3));
    return b;
  }());
  return 0;
}
