#include "support/hostile_pictures.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tapestrel::test {
namespace {

// A PNG written by Encode with its size in IHDR replaced.
Bytes WithClaimedSize(Bytes png, uint32_t width, uint32_t height) {
  SetBe32(png, 16, width);
  SetBe32(png, 20, height);
  SetBe32(png, 29, Crc32(png.data() + 12, 17));  // IHDR's type and data
  return png;
}

}  // namespace

Bytes PngWithRowsMissing(int32_t width, int32_t height, int32_t rows) {
  return WithClaimedSize(Encode(PictureKind::kPng, Pattern(width, rows)),
                         static_cast<uint32_t>(width),
                         static_cast<uint32_t>(height));
}

Bytes PngWithDataBrokenOff(int32_t width, int32_t height) {
  const Bytes png = Encode(PictureKind::kPng, Pattern(width, height));
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length =
        png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (!std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) {
      at += 12 + length;
      continue;
    }
    const uint32_t kept = length * 3 / 4;
    Bytes out(png.begin(), png.begin() + at + 8 + kept);
    SetBe32(out, at, kept);
    out.resize(out.size() + 4);
    SetBe32(out, out.size() - 4, Crc32(out.data() + at + 4, kept + 4));
    out.insert(out.end(),
               {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return out;
  }
  throw std::runtime_error("PNG without IDAT");
}

Bytes PngClaimingMuchWithLittleData(uint32_t width, uint32_t height) {
  return WithClaimedSize(Encode(PictureKind::kPng, Pattern(1, 1)), width,
                         height);
}

Bytes WithChunk(Bytes png, const char* after, const char* type,
                const Bytes& data) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length =
        png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    at += 12 + length;
    if (!std::equal(png.begin() + at - 8 - length,
                    png.begin() + at - 4 - length, after))
      continue;
    Bytes chunk;
    PngChunk(chunk, type, data);
    png.insert(png.begin() + static_cast<long>(at), chunk.begin(), chunk.end());
    return png;
  }
  throw std::runtime_error(std::string("PNG without ") + after);
}

namespace {

// The PNG of PngWithBadChecksum and PngWithZlibHeader, its zlib header
// `cmf`, `flg`; when `damage` names a type of chunk, the checksum of the
// one at `nth` among those is made wrong.
Bytes PngInPieces(const Pixels& pixels, uint8_t cmf, uint8_t flg,
                  const char* damage, int nth) {
  Bytes raw;
  for (int32_t y = 0; y < pixels.height; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < pixels.width; ++x) {
      const uint32_t c = pixels.at(x, y);
      raw.insert(raw.end(),
                 {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                  static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)});
    }
  }
  Bytes z = ZlibStored(raw);
  z[0] = cmf;
  z[1] = flg;
  Bytes out = PngHeader(static_cast<uint32_t>(pixels.width),
                        static_cast<uint32_t>(pixels.height), 6);
  PngChunk(out, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a'});
  const size_t piece = (z.size() + 2) / 3;
  for (size_t at = 0; at < z.size(); at += piece)
    PngChunk(
        out, "IDAT",
        Bytes(z.begin() + static_cast<long>(at),
              z.begin() + static_cast<long>(std::min(at + piece, z.size()))));
  PngChunk(out, "IEND", {});
  // The chunks of the damaged type, in order; the checksum of one flipped.
  std::vector<size_t> ends;
  for (size_t at = 8; damage != nullptr && at + 12 <= out.size();) {
    const uint32_t length =
        out[at] << 24 | out[at + 1] << 16 | out[at + 2] << 8 | out[at + 3];
    if (std::equal(out.begin() + at + 4, out.begin() + at + 8, damage))
      ends.push_back(at + 12 + length);
    at += 12 + length;
  }
  if (damage != nullptr) {
    if (ends.empty()) throw std::runtime_error("no such chunk");
    out[ends[nth < 0 ? ends.size() - 1 : static_cast<size_t>(nth)] - 1] ^= 0x40;
  }
  return out;
}

}  // namespace

Bytes PngWithBadChecksum(const Pixels& pixels, const char* type, int nth) {
  return PngInPieces(pixels, 0x78, 0x01, type, nth);
}

Bytes PngWithZlibHeader(const Pixels& pixels, uint8_t cmf, uint8_t flg) {
  return PngInPieces(pixels, cmf, flg, nullptr, 0);
}

Bytes PngHeader(uint32_t width, uint32_t height, uint8_t colour_type) {
  Bytes out;
  PutText(out, "\x89PNG\r\n\x1a\n");
  Bytes ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
  PngChunk(out, "IHDR", ihdr);
  return out;
}

Bytes PngOfZeros(uint32_t width, uint32_t height, uint8_t colour_type) {
  Bytes out = PngHeader(width, height, colour_type);
  const uint64_t samples = colour_type == 2 ? 3 : colour_type == 6 ? 4 : 1;
  PngChunk(out, "IDAT", ZlibZeros((1 + samples * width) * height));
  PngChunk(out, "IEND", {});
  return out;
}

Bytes JpegCutInItsScan(int32_t width, int32_t height) {
  return CutInItsFirstScan(Encode(PictureKind::kJpeg, Pattern(width, height)));
}

Bytes CutInItsFirstScan(Bytes jpeg) {
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    const size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDA) {
      const size_t data = at + 2 + length;
      const size_t end = jpeg.size() - 2;  // before the end-of-image marker
      jpeg.resize(data + (end - data) / 4);
      jpeg.insert(jpeg.end(), {0xFF, 0xD9});
      return jpeg;
    }
    at += 2 + length;
  }
  throw std::runtime_error("JPEG without a scan");
}

Bytes JpegOfScans(uint32_t width, uint32_t height, int scans) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  out.insert(out.end(), 64, 1);  // one quantisation table of ones
  out.insert(out.end(),
             {0xFF, 0xC2, 0, 11, 8, static_cast<uint8_t>(height >> 8),
              static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
              static_cast<uint8_t>(width), 1, 1, 0x11, 0});
  // DC and AC tables of one one-bit code each: 0 (no difference, or EOB).
  for (uint8_t table : {0x00, 0x10}) {
    out.insert(out.end(), {0xFF, 0xC4, 0, 20, table, 1});
    out.insert(out.end(), 15, 0);
    out.push_back(0);
  }
  for (int i = 0; i < scans; ++i) {
    // The DC scan first, then refinements of it: one bit each.
    const uint8_t approx = i == 0 ? 0x01 : 0x10;
    out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 0, approx, 0x00});
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Pixels GreyBlocks(int32_t width, int32_t height) {
  Pixels p{width, height,
           std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = static_cast<uint32_t>(x / 8 * 37 + y / 8 * 91) & 0xFF;
      p.at(x, y) = 0xFF000000u | v << 16 | v << 8 | v;
    }
  return p;
}

Bytes JpegByLibjpeg(const Pixels& pixels, const JpegSettings& settings) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
  cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
  const bool grey = settings.components == 1;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, settings.quality, TRUE);
  if (settings.h_sampling > 0)
    cinfo.comp_info[0].h_samp_factor = settings.h_sampling;
  if (settings.v_sampling > 0)
    cinfo.comp_info[0].v_samp_factor = settings.v_sampling;
  cinfo.restart_interval = settings.restart_interval;
  cinfo.restart_in_rows = settings.restart_rows;
  cinfo.arith_code = settings.arithmetic;
  if (settings.progressive) jpeg_simple_progression(&cinfo);
  jpeg_scan_info scans[3];
  if (settings.scan_per_component) {
    for (int i = 0; i < 3; ++i) scans[i] = {1, {i}, 0, 63, 0, 0};
    cinfo.scan_info = scans;
    cinfo.num_scans = 3;
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(pixels.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const auto y = static_cast<int32_t>(cinfo.next_scanline);
    for (int32_t x = 0; x < pixels.width; ++x) {
      const uint32_t c = pixels.at(x, y);
      if (grey) {
        row[static_cast<size_t>(x)] = static_cast<uint8_t>(c);
      } else {
        row[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(c >> 16);
        row[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(c >> 8);
        row[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(c);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

Bytes JpegOfGreyBlocks(int32_t width, int32_t height, unsigned restart_interval,
                       bool arithmetic, bool progressive) {
  return JpegByLibjpeg(GreyBlocks(width, height),
                       {.components = 1,
                        .quality = 100,
                        .progressive = progressive,
                        .arithmetic = arithmetic,
                        .restart_interval = restart_interval});
}

Bytes WithFillBytes(Bytes jpeg, int fills_before_restarts,
                    int fills_before_end) {
  Bytes out;
  for (size_t at = 0; at + 1 < jpeg.size(); ++at) {
    const uint8_t next = jpeg[at + 1];
    if (jpeg[at] == 0xFF && next >= 0xD0 && next <= 0xD7)
      out.insert(out.end(), static_cast<size_t>(fills_before_restarts), 0xFF);
    out.push_back(jpeg[at]);
  }
  out.insert(out.end() - 1, static_cast<size_t>(fills_before_end), 0xFF);
  out.push_back(jpeg.back());
  return out;
}

Bytes WithBytesAfterTheScan(Bytes jpeg) {
  const Bytes stray = {0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78,
                       0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78};
  jpeg.insert(jpeg.end() - 2, stray.begin(), stray.end());
  return jpeg;
}

Bytes IconOf(const std::vector<IconEntry>& entries) {
  std::vector<Bytes> images;
  for (const IconEntry& e : entries) {
    Bytes file =
        Encode(e.png ? PictureKind::kPng : PictureKind::kIcon, e.pixels);
    if (!e.png) {  // the one entry of a one-entry icon
      const uint32_t size = file[14] | file[15] << 8 | file[16] << 16;
      const uint32_t offset = file[18] | file[19] << 8 | file[20] << 16;
      file = Bytes(file.begin() + offset, file.begin() + offset + size);
    }
    images.push_back(std::move(file));
  }
  Bytes out = {0, 0, 1, 0};
  PutLe16(out, static_cast<uint32_t>(entries.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Pixels& p = entries[i].pixels;
    out.push_back(static_cast<uint8_t>(p.width));  // 256 is written 0
    out.push_back(static_cast<uint8_t>(p.height));
    out.insert(out.end(), {0, 0});
    PutLe16(out, 1);
    PutLe16(out, 32);
    PutLe32(out, static_cast<uint32_t>(images[i].size()));
    PutLe32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const Bytes& image : images)
    out.insert(out.end(), image.begin(), image.end());
  return out;
}

Bytes IconOfOneSharedPng(const Pixels& pixels, int entries, int empty_chunks) {
  const Bytes png = Encode(PictureKind::kPng, pixels);
  const size_t header_end = 33;
  Bytes empty;
  PngChunk(empty, "teSt", {});
  Bytes entry(png.begin(), png.begin() + header_end);
  for (int i = 0; i < empty_chunks; ++i)
    entry.insert(entry.end(), empty.begin(), empty.end());
  entry.insert(entry.end(), png.begin() + header_end, png.end());

  Bytes out = {0, 0, 1, 0};
  PutLe16(out, static_cast<uint32_t>(entries));
  const uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries);
  for (int i = 0; i < entries; ++i) {
    out.push_back(static_cast<uint8_t>(pixels.width));
    out.push_back(static_cast<uint8_t>(pixels.height));
    out.insert(out.end(), {0, 0});
    PutLe16(out, 1);
    PutLe16(out, 32);
    PutLe32(out, static_cast<uint32_t>(entry.size()));
    PutLe32(out, offset);
  }
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

Bytes IconOfOneBit(const Pixels& pixels, uint32_t colour0, uint32_t colour1) {
  const uint32_t w = static_cast<uint32_t>(pixels.width),
                 h = static_cast<uint32_t>(pixels.height);
  const uint32_t stride = (w + 31) / 32 * 4;  // the colours' and the mask's
  Bytes entry;
  PutLe32(entry, 40);
  PutLe32(entry, w);
  PutLe32(entry, 2 * h);  // the colours, then the mask
  PutLe16(entry, 1);
  PutLe16(entry, 1);
  PutLe32(entry, 0);
  PutLe32(entry, 2 * stride * h);
  for (int i = 0; i < 4; ++i) PutLe32(entry, 0);
  for (uint32_t c : {colour0, colour1}) PutLe32(entry, c & 0xFFFFFF);
  Bytes colours(stride * h), mask(stride * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c =
          pixels.at(static_cast<int32_t>(x), static_cast<int32_t>(y));
      const size_t at = (h - 1 - y) * stride + x / 8;  // rows from the bottom
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      if ((c >> 24) < 128) {
        mask[at] |= bit;  // and no colour: transparent, not inverted
      } else if ((c & 0xFFFFFF) == (colour1 & 0xFFFFFF)) {
        colours[at] |= bit;
      }
    }
  entry.insert(entry.end(), colours.begin(), colours.end());
  entry.insert(entry.end(), mask.begin(), mask.end());

  Bytes out = {0, 0, 1, 0, 1, 0};
  out.push_back(static_cast<uint8_t>(w));
  out.push_back(static_cast<uint8_t>(h));
  out.insert(out.end(), {2, 0});
  PutLe16(out, 1);
  PutLe16(out, 1);
  PutLe32(out, static_cast<uint32_t>(entry.size()));
  PutLe32(out, 22);
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

Bytes GifOfFrames(int32_t width, int32_t height, int32_t left, int32_t top,
                  const Pixels& frame, int more) {
  const Pixels dot{1, 1, {0xFF102030}};
  std::vector<GifFrame> frames(1 + static_cast<size_t>(more), {0, 0, dot});
  frames[0] = {left, top, frame};
  return EncodeGifFrames(width, height, frames);
}

}  // namespace tapestrel::test
