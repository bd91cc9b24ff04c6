// Test pictures made from a pixel array, in each format the loader reads,
// and the file helpers around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/formats/picture_format.h"

namespace tapestrel::test {

// Reads every row of `picture` from the top, as a save does, and then what
// is left of its data: a picture decoded as its rows are read raises there
// what a whole decode raises on loading.
void ReadEveryRow(const Picture& picture);

// The formats are the loader's own rows (formats.def); a format added there
// needs an encoder here.
using PictureKind = PictureFormat;

// Rows from the top; each pixel 0xAARRGGBB, straight alpha.
struct Pixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> argb;

  uint32_t at(int32_t x, int32_t y) const {
    return argb[static_cast<size_t>(y) * width + x];
  }
  uint32_t& at(int32_t x, int32_t y) {
    return argb[static_cast<size_t>(y) * width + x];
  }
};

// A straight-alpha pixel over `background` (0x00RRGGBB), rounded as the
// loader's blending rounds.
uint32_t Over(uint32_t argb, uint32_t background);

// Opaque, every pixel distinct from its neighbours, fewer than 256 colours.
Pixels Pattern(int32_t width, int32_t height);

// PNG and ICO keep the alpha; JPEG and BMP drop it; GIF makes pixels with
// alpha below 128 transparent. GIF takes at most 255 opaque colours; ICO at
// most 256 x 256 pixels. JPEG is written at quality 100.
std::vector<uint8_t> Encode(PictureKind kind, const Pixels& pixels);

// What a format's file, as Encode writes it, keeps of the pixels: the
// tests that walk every format hold each decoder to it.
struct Kept {
  bool every_colour;  // else flat blocks, nearly
  enum class Alpha {
    kNone,      // every pixel opaque
    kCut,       // below 128 transparent, else opaque
    kStraight,  // as it was
  } alpha;
};
Kept KeptBy(PictureKind kind);

// One image of a GIF, placed on the logical screen.
struct GifFrame {
  int32_t left = 0;
  int32_t top = 0;
  Pixels pixels;
};

// A GIF of several frames on one logical screen, as Encode's GIF.
std::vector<uint8_t> EncodeGifFrames(int32_t screen_width,
                                     int32_t screen_height,
                                     const std::vector<GifFrame>& frames);

// ".png", ".jpg", ...: the row's extension.
std::string Extension(PictureKind kind);
const char* Name(PictureKind kind);

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

}  // namespace tapestrel::test
