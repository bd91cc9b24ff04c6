// The Windows halves of the forms runtime, in process under Wine: the WIC
// loader's gate, the atomic file, the file list's reader, the image's DIB
// and the work window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows_api.h"
#include <wincodec.h>
#include "runtime/failure/failure.h"
#include "runtime/files/atomic_file.h"
#include "runtime/files/path_lock.h"
#include "runtime/pictures/decoders/picture.h"
#include "runtime/pictures/image/image.h"
#include "runtime/text/text_file.h"
#include "runtime/window/backend.h"
#include "runtime/window/win32/win32_window.h"
#include "support/bytes.h"

namespace tapestrel {
namespace {

using test::Bytes;
using test::PngChunk;
using test::PutBe32;
using test::PutLe16;
using test::PutLe32;
using test::Utf16Bytes;

// Pixels as 0xAARRGGBB, rows from the top.
struct Pixels {
  int width, height;
  // Indexed as y * width + x, so it must hold width * height entries; the writers below read that
  // many without checking.
  std::vector<uint32_t> argb;
};

// Rows of three pixels take 9 bytes at 24 bits, so the BMP writer has to pad them, and the two
// rows differ, so a flipped order shows.
Pixels Sample() {
  // Opaque, half-covered and clear pixels, each channel distinct.
  return {3,
          2,
          {0xFF102030, 0x80FF8000, 0x00123456,  //
           0xFF405060, 0xFF708090, 0x40FFFFFF}};
}

// Alpha is dropped, as the 24-bit form has no place for it: the clear pixel 0x00123456 is stored
// as plain 0x123456.
Bytes Bmp24(const Pixels& p) {
  // BMP rows are padded to a multiple of four bytes: 3 pixels give 9 + 3 = 12, and 12 & ~3 stays
  // 12.
  uint32_t stride = (p.width * 3 + 3) & ~3u;
  Bytes b = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header, so the sample comes to 54 + 12 * 2
  // = 78 bytes.
  PutLe32(b, 54 + stride * p.height);
  PutLe32(b, 0);
  PutLe32(b, 54);
  PutLe32(b, 40);
  PutLe32(b, p.width);
  PutLe32(b, p.height);
  PutLe16(b, 1);
  PutLe16(b, 24);
  for (int i = 0; i < 6; ++i) PutLe32(b, 0);
  // The height above is written positive, which in a BMP means that the bottom row comes first.
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) {
      uint32_t c = p.argb[y * p.width + x];
      b.push_back(c & 0xFF);
      b.push_back((c >> 8) & 0xFF);
      b.push_back((c >> 16) & 0xFF);
    }
    b.resize(b.size() + stride - p.width * 3, 0);
  }
  return b;
}

// An RGBA PNG whose IHDR may claim another size than the rows it holds;
// the rows go in stored (uncompressed) deflate blocks.
Bytes Png(const Pixels& p, uint32_t claimed_width = 0,
          uint32_t claimed_height = 0) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  // A claimed size of 0 stands for the true one, so each dimension can be overstated on its own.
  PutBe32(ihdr, claimed_width ? claimed_width : p.width);
  PutBe32(ihdr, claimed_height ? claimed_height : p.height);
  // Eight bits a channel and colour type 6 (RGBA), then the standard compression and filter
  // methods and no interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PngChunk(png, "IHDR", ihdr);
  Bytes raw;
  for (int y = 0; y < p.height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < p.width; ++x) {
      uint32_t c = p.argb[y * p.width + x];
      // PNG wants R, G, B, A, so 0x80FF8000 becomes FF 80 00 80.
      raw.insert(raw.end(),
                 {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                  static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)});
    }
  }
  Bytes z = {0x78, 0x01, 0x01};  // one final stored block
  // A stored block gives its length and then the complement, in 16 bits each, so the rows may
  // total 65535 bytes at most. The sample has 2 * (1 + 3 * 4) = 26 bytes: 0x001A, then 0xFFE5.
  PutLe16(z, static_cast<uint16_t>(raw.size()));
  PutLe16(z, static_cast<uint16_t>(~raw.size()));
  z.insert(z.end(), raw.begin(), raw.end());
  // Adler-32, which closes the zlib stream, is taken over the raw rows, filter bytes included, and
  // not over the deflate framing. Unlike the block lengths it is stored big-endian.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(z, (b << 16) | a);
  PngChunk(png, "IDAT", z);
  PngChunk(png, "IEND", {});
  return png;
}

// A 32-bit icon: alpha in the colour image, and an AND mask of the clear
// pixels.
Bytes Ico(const Pixels& p) {
  // The mask has one bit a pixel in rows padded to 32 bits: 3 pixels give (3 + 31) / 32 = 1 word,
  // 4 bytes.
  uint32_t mask_stride = ((p.width + 31) / 32) * 4;
  Bytes image;
  PutLe32(image, 40);
  PutLe32(image, p.width);
  // An icon's header counts the colour rows and the mask rows together, so a picture of 2 rows
  // says 4.
  PutLe32(image, p.height * 2);
  PutLe16(image, 1);
  PutLe16(image, 32);
  for (int i = 0; i < 6; ++i) PutLe32(image, 0);
  for (int y = p.height - 1; y >= 0; --y)
    for (int x = 0; x < p.width; ++x) PutLe32(image, p.argb[y * p.width + x]);
  for (int y = p.height - 1; y >= 0; --y) {
    Bytes row(mask_stride, 0);
    // The leftmost pixel is the highest bit. In the sample's top row only x = 2 is clear, which
    // sets 0x80 >> 2 = 0x20.
    for (int x = 0; x < p.width; ++x)
      if ((p.argb[y * p.width + x] >> 24) == 0) row[x / 8] |= 0x80 >> (x % 8);
    image.insert(image.end(), row.begin(), row.end());
  }
  Bytes ico;
  PutLe16(ico, 0);
  PutLe16(ico, 1);
  PutLe16(ico, 1);
  // Width and height get one byte each, so pictures here must stay within 256 a side; 256 itself
  // wraps to 0, which is how the format writes it.
  ico.insert(ico.end(), {static_cast<uint8_t>(p.width),
                         static_cast<uint8_t>(p.height), 0, 0});
  PutLe16(ico, 1);
  PutLe16(ico, 32);
  PutLe32(ico, static_cast<uint32_t>(image.size()));
  // The image starts after the 6-byte header and the single 16-byte directory entry.
  PutLe32(ico, 22);
  ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

// The screen size is free while the frame stays one pixel, so a 35-byte file can claim a picture
// of any size that 16 bits hold.
Bytes Gif1x1On(uint16_t width, uint16_t height) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  PutLe16(b, width);
  PutLe16(b, height);
  b.insert(b.end(),
           {0x80, 0, 0,    0, 0, 0,   255, 255, 255,     // two colours
            0x2C, 0, 0,    0, 0, 1,   0,   1,   0,   0,  // a 1 x 1 frame
            2,    2, 0x44, 1, 0, 0x3B});                 // clear, 0, end
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A JPEG of the opaque colours, written by WIC's own encoder: there is no
// small hand-made JPEG.
void WriteJpeg(const Pixels& p, const std::string& path) {
  // COM has to be up on this thread before the factory can be created; a second call in the same
  // mode just answers S_FALSE.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  // A failed ASSERT returns from this function only, not from the test that called it. The test
  // finds out by checking the first bytes of the file.
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                            CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(&factory)));
  std::vector<uint8_t> bgr;
  for (uint32_t c : p.argb)
    bgr.insert(bgr.end(),
               {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                static_cast<uint8_t>(c >> 16)});
  // Each byte becomes one wide character, which holds for ASCII paths.
  std::wstring wide(path.begin(), path.end());
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  ASSERT_HRESULT_SUCCEEDED(factory->CreateStream(&stream));
  ASSERT_HRESULT_SUCCEEDED(
      stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE));
  ASSERT_HRESULT_SUCCEEDED(
      factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder));
  ASSERT_HRESULT_SUCCEEDED(
      encoder->Initialize(stream, WICBitmapEncoderNoCache));
  ASSERT_HRESULT_SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr));
  ASSERT_HRESULT_SUCCEEDED(frame->Initialize(nullptr));
  ASSERT_HRESULT_SUCCEEDED(frame->SetSize(p.width, p.height));
  // The encoder may put another format in `format` if it cannot take this one, so the next line
  // makes sure that the B, G, R bytes will be read as such.
  ASSERT_HRESULT_SUCCEEDED(frame->SetPixelFormat(&format));
  ASSERT_TRUE(IsEqualGUID(format, GUID_WICPixelFormat24bppBGR));
  ASSERT_HRESULT_SUCCEEDED(frame->WritePixels(
      p.height, p.width * 3, static_cast<UINT>(bgr.size()), bgr.data()));
  // The frame has to be committed before the encoder, which then completes the file.
  ASSERT_HRESULT_SUCCEEDED(frame->Commit());
  ASSERT_HRESULT_SUCCEEDED(encoder->Commit());
  // Letting go of the encoder and the stream also lets go of the file, which the caller opens
  // straight away.
  frame->Release();
  encoder->Release();
  stream->Release();
  factory->Release();
}

// A scratch folder that lives as long as the object. Declare it before whatever opens files in it,
// so that those are closed by the time the destructor empties the folder.
class Folder {
 public:
  Folder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH];
    // With 0 as the number, Windows picks a free name and creates an empty file under it. That
    // file has to go before a folder can take the name.
    GetTempFileNameA(base, "tps", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    path_ = name;
  }
  ~Folder() { Remove(path_); }

  std::string operator/(const std::string& name) const {
    return path_ + "\\" + name;
  }
  // The path comes back even if the file could not be written. Binary mode keeps line ends and
  // picture bytes as given.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::string path = *this / name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
  // Lists files and folders alike, in whatever order the file system gives them; sort before
  // comparing more than one name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((*this / "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      std::string n = data.cFileName;
      if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
  }

 private:
  static void Remove(const std::string& folder) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::string n = data.cFileName;
        // Without this the recursion would enter the folder itself again, or climb to its parent
        // and delete there.
        if (n == "." || n == "..") continue;
        std::string p = folder + "\\" + n;
        // DeleteFileA refuses a read-only file, and one of the tests leaves such a file behind.
        SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(p);
        } else {
          DeleteFileA(p.c_str());
        }
      } while (FindNextFileA(find, &data));
      // The search handle is closed first, since an open one can keep the folder from being
      // removed.
      FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
  }

  std::string path_;
};

// A file that does not open gives the same empty string as an empty file, so compare with text
// that is not empty.
std::string ReadAll(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// The failure number `body` raises, or 0.
int FailureOf(const std::function<void()>& body) {
  // Only a Failure is turned into a number; any other exception goes on to the test framework and
  // fails the test.
  try {
    body();
  } catch (const Failure& f) {
    return f.number;
  }
  return 0;
}

// Works out the expected colour apart from the code under test, rounding to the nearest value. For
// 0x80FF8000 over 0xA0B0C0, red is (255 * 128 + 160 * 127 + 127) / 255 = 208, green 152 and blue
// 96, so the result is 0xD09860.
uint32_t Blend(uint32_t argb, uint32_t background) {
  uint32_t a = argb >> 24, out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t c = (argb >> shift) & 0xFF, bg = (background >> shift) & 0xFF;
    out |= ((c * a + bg * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// Rows of the picture blended over `background`, as 0x00RRGGBB.
std::vector<uint32_t> Drawn(const Picture& picture, uint32_t background) {
  std::vector<uint32_t> out;
  // BlendRow fills three bytes a pixel, blue first; the loop below puts them back together as
  // 0x00RRGGBB.
  std::vector<uint8_t> row(picture.width() * 3);
  for (int y = 0; y < picture.height(); ++y) {
    picture.BlendRow(y, background, row.data(), picture.width());
    for (int x = 0; x < picture.width(); ++x)
      out.push_back(row[3 * x] | (row[3 * x + 1] << 8) |
                    (row[3 * x + 2] << 16));
  }
  return out;
}

TEST(LoadPicture, ReadsEachAllowedFormatOverTheBackground) {
  Folder dir;
  const uint32_t bg = 0xA0B0C0;
  Pixels p = Sample();
  // Two expectations, because BMP loses the alpha: its clear pixel shows as 0x123456, while in the
  // PNG and the icon the same pixel shows the bare background, 0xA0B0C0.
  std::vector<uint32_t> blended, opaque;
  for (uint32_t c : p.argb) {
    blended.push_back(Blend(c, bg));
    opaque.push_back(c & 0xFFFFFF);
  }
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<uint32_t> want;
  } cases[] = {
      {"a.bmp", Bmp24(p), opaque},
      {"a.png", Png(p), blended},
      {"a.ico", Ico(p), blended},
      // The signature decides, not the name.
      {"png-named.bmp", Png(p), blended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Picture> picture = LoadPicture(dir.Write(c.name, c.bytes));
    ASSERT_EQ(picture->width(), 3);
    ASSERT_EQ(picture->height(), 2);
    EXPECT_EQ(Drawn(*picture, bg), c.want);
  }
}

TEST(LoadPicture, ReadsAJpeg) {
  Folder dir;
  // Flat colour blocks survive JPEG's loss closely.
  Pixels p{16, 8, std::vector<uint32_t>(16 * 8, 0xFF2060C0)};
  // The colours meet at x = 8, the edge of an 8 x 8 JPEG block, so no block mixes them. The
  // samples at x = 1 and 14 keep away from that edge, where shared colour detail can bleed across.
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) p.argb[y * 16 + x] = 0xFFE0C040;
  std::string path = dir / "photo.jpg";
  WriteJpeg(p, path);
  ASSERT_EQ(ReadAll(path).substr(0, 3), "\xFF\xD8\xFF");
  std::unique_ptr<Picture> picture = LoadPicture(path);
  ASSERT_EQ(picture->width(), 16);
  ASSERT_EQ(picture->height(), 8);
  std::vector<uint32_t> drawn = Drawn(*picture, 0);
  for (int y : {1, 6}) {
    for (int x : {1, 14}) {
      uint32_t want = p.argb[y * 16 + x] & 0xFFFFFF, got = drawn[y * 16 + x];
      for (int shift = 0; shift < 24; shift += 8) {
        // Both sides become int before the subtraction; in uint32_t a value below the wanted one
        // would wrap to a huge difference.
        int d = static_cast<int>((got >> shift) & 0xFF) -
                static_cast<int>((want >> shift) & 0xFF);
        EXPECT_LE(std::abs(d), 12)
            << x << "," << y << std::hex << " got " << got << " want " << want;
      }
    }
  }
}

TEST(LoadPicture, RefusesWhatIsNotAnAllowedPicture) {
  Folder dir;
  Bytes png = Png(Sample());
  // Twenty bytes end inside IHDR: 8 of signature, 8 of chunk length and type, and 4 of width, with
  // the height missing.
  Bytes broken_png(png.begin(), png.begin() + 20);
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  Bytes short_bmp = Bmp24(Sample());
  // Byte 18 is the low byte of the width, after the 14-byte file header and the info header's own
  // size. A width of 200 asks for 600 bytes a row, where the file holds 12.
  short_bmp[18] = 200;  // claims longer rows than the file holds
  CreateDirectoryA((dir / "folder").c_str(), nullptr);
  // At three bytes a pixel, 40000 x 40000 is 4.8 billion bytes, past what 32 bits can address,
  // while 12000 x 12000 is 432 million. The smaller claim therefore gets further and gives a
  // different number for the PNG than for the GIF.
  struct Case {
    std::string path;
    int number;
  } cases[] = {
      {dir.Write("text.png", Text("not a picture\r\n")), 481},
      {dir.Write("empty.bmp", {}), 481},
      {dir.Write("cut.png", broken_png), 481},
      {dir.Write("bm.bmp", Text("BM and then nothing of a bitmap")), 481},
      {dir.Write("a.tif", tiff), 481},  // WIC reads TIFF; it is not allowed
      // A size claimed beyond what the address space allows is refused
      // before any decoding.
      {dir.Write("huge.png", Png(Sample(), 40000, 40000)), 7},
      // Rows that its data cannot hold, whatever a decoder would make of it.
      {dir.Write("big.png", Png(Sample(), 12000, 12000)), 481},
      // Within what the vetting allows, beyond what 32 bits hold beside the
      // tile: refused by the loader's own limit. A GIF's picture is its
      // screen, here around a frame of one pixel.
      {dir.Write("big.gif", Gif1x1On(12000, 12000)), 7},
      {dir.Write("short.bmp", short_bmp), 481},
      {dir / "missing.png", 53},
      {dir / "no-folder\\a.png", 53},
      {"", 53},
      {dir / "folder", 75},
  };
  for (const Case& c : cases) {
    // A path that loads after all gives 0, which matches no row, so wrong acceptance fails as
    // surely as a wrong number.
    EXPECT_EQ(FailureOf([&] { LoadPicture(c.path); }), c.number) << c.path;
  }
}

TEST(LoadPicture, KeepsNoHoldOnTheFile) {
  Folder dir;
  std::string path = dir.Write("a.png", Png(Sample()));
  // The picture must still be alive at the delete below; if it were dropped first, a file handle
  // it kept would be closed and the test would prove nothing.
  std::unique_ptr<Picture> picture = LoadPicture(path);
  // Rewriting the file, as a save over the same name would, is free to go.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_EQ(picture->width(), 3);
}

TEST(AtomicFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
  Folder dir;
  std::string target = dir.Write("wall.bmp", Text("old"));
  AtomicFile file;
  file.Open(target);
  // Two writes, so the target has to end up with both pieces joined in order.
  file.Write("new ", 4);
  file.Write("bytes", 5);
  EXPECT_EQ(ReadAll(target), "old");  // nothing shows before Commit
  file.Commit();
  EXPECT_EQ(ReadAll(target), "new bytes");
  // The target is the only name left, so nothing the save put in this folder on the way remains.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"wall.bmp"});
}

TEST(AtomicFile, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  Folder dir;
  std::string read_only = dir.Write("ro.bmp", Text("old"));
  SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY);
  CreateDirectoryA((dir / "folder").c_str(), nullptr);
  struct Case {
    std::string target;
    int number;
  } cases[] = {
      {read_only, 70},
      {dir / "folder", 75},
      {dir / "none\\wall.bmp", 76},
      {"", 76},
  };
  for (const Case& c : cases) {
    // The AtomicFile lives inside the lambda, so a failure in any of the three calls destroys it
    // before the folder is listed below.
    int number = FailureOf([&] {
      AtomicFile file;
      file.Open(c.target);
      file.Write("new", 3);
      file.Commit();
    });
    EXPECT_EQ(number, c.number) << c.target;
  }
  EXPECT_EQ(ReadAll(read_only), "old");
  std::vector<std::string> names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "ro.bmp"}));
}

TEST(AtomicFile, DroppedBeforeCommitRemovesItsTemporary) {
  Folder dir;
  {
    // The inner scope runs the destructor before the folder is listed; an empty list then rules
    // out both a temporary and a partial target.
    AtomicFile file;
    file.Open(dir / "wall.bmp");
    file.Write("partial", 7);
  }
  EXPECT_TRUE(dir.Names().empty());
}

// What a run that was ended left beside the bitmap goes with the next save
// of it; a run's that still runs (this one's), and another bitmap's, stay.
TEST(AtomicFile, TemporariesOfEndedRunsAreSweptAndLiveOnesKept) {
  Folder dir;
  // A process that has ended, so its id is free.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  char command[] = "cmd.exe /c exit 0";
  ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                             &child));
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  const std::string ended = std::to_string(child.dwProcessId);
  const std::string dead = "wall.bmp.tmp-" + ended + "-abc123";
  const std::string live =
      "wall.bmp.tmp-" + std::to_string(GetCurrentProcessId()) + "-abc123";
  const std::string other = "other.bmp.tmp-" + ended + "-abc123";
  for (const std::string& name : {dead, live, other})
    dir.Write(name, Text("x"));
  AtomicFile file;
  file.Open(dir / "wall.bmp");
  file.Write("new", 3);
  file.Commit();
  std::vector<std::string> names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{other, "wall.bmp", live}));
}

// One file, however its path is spelt, is one lock: held by one thread,
// another waits the bound out and goes on without it; another file's is
// had at once, as is one whose holder ended holding it. Nothing is made.
TEST(PathLock, OneFileSpeltAnyWayIsOneLockAndLeavesNothing) {
  Folder dir;
  CreateDirectoryA((dir / "sub").c_str(), nullptr);
  const std::string wall = dir / "wall.bmp";
  std::string upper = wall;
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  std::string slashes = wall;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const std::string spellings[] = {upper, slashes, dir / "sub\\..\\wall.bmp"};
  {
    PathLock first(wall);
    EXPECT_TRUE(first.held());
    bool others[3] = {true, true, true};
    bool elsewhere = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back(
          [&, i] { others[i] = PathLock(spellings[i]).held(); });
    threads.emplace_back(
        [&] { elsewhere = PathLock(dir / "sub\\wall.bmp").held(); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(others[i]) << spellings[i];
    EXPECT_TRUE(elsewhere);
  }
  bool after_release = false;
  std::thread([&] { after_release = PathLock(upper).held(); }).join();
  EXPECT_TRUE(after_release);
  // A thread that ends holding it leaves it to the next at once.
  std::thread([&] { new PathLock(wall); }).join();
  EXPECT_TRUE(PathLock(slashes).held());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub"});
}

// The file list's reader on the Windows calls: the mark, and what does not
// open, with the failures the other build gives.
TEST(TextFile, SkipsTheUtf8MarkAndRefusesWhatIsNoFile) {
  Folder dir;
  std::string list =
      dir.Write("list.txt", Text("\xEF\xBB\xBFwall.bmp\r\nt,a.png"));
  TextFile file;
  file.Open(list);
  std::string line;
  // The line ends at "\r\n" and keeps neither character; the second line has no line end at all
  // and must still be read whole.
  file.ReadLine(line);
  EXPECT_EQ(line, "wall.bmp");
  file.ReadLine(line);
  EXPECT_EQ(line, "t,a.png");
  EXPECT_TRUE(file.AtEnd());
  file.Close();

  CreateDirectoryA((dir / "folder").c_str(), nullptr);
  struct Case {
    std::string path;
    int number;
  } cases[] = {
      {dir / "li*.txt", 53},  // a name Windows refuses
      {dir / "none.txt", 53},
      {dir / "folder", 75},
      {"NUL", 75},  // a device
  };
  for (const Case& c : cases) {
    TextFile refused;
    EXPECT_EQ(FailureOf([&] { refused.Open(c.path); }), c.number) << c.path;
    // After a refused Open the object counts as at its end, so a loop that reads until AtEnd would
    // stop at once.
    EXPECT_TRUE(refused.AtEnd());
  }
}

// The bitmap's temporary file beside it never makes a legal path too long:
// what the system's A calls take is written, what they refuse is refused,
// and nothing is left beside either.
TEST(AtomicFile, PathsUpToTheSystemsLimit) {
  Folder dir;
  struct Case {
    size_t length;
    int number;  // 0: written
  } cases[] = {{248, 0}, {255, 0}, {259, 0}, {260, 52}, {261, 52}, {300, 52}};
  // A name the temporary's keeps whole, in a folder that makes up the rest.
  const std::string name = std::string(36, 'w') + ".bmp";
  for (const Case& c : cases) {
    std::string folder = dir / "";
    folder += std::string(c.length - folder.size() - name.size() - 1, 'f');
    CreateDirectoryA(folder.c_str(), nullptr);  // not beyond the limit
    const std::string target = folder + "\\" + name;
    ASSERT_EQ(target.size(), c.length);
    const int number = FailureOf([&] {
      AtomicFile file;
      file.Open(target);
      file.Write("new", 3);
      file.Commit();
    });
    EXPECT_EQ(number, c.number) << c.length;
    if (c.number == 0) {
      EXPECT_EQ(ReadAll(target), "new") << c.length;
    }
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
    EXPECT_TRUE(dir.Names().empty()) << c.length;
  }
}

// What the code-page tests expect of each ANSI code page script/test-wine
// runs them in.
struct CodePageCase {
  UINT code_page;
  std::u16string line;  // in a UTF-16 list
  std::string read;     // what the program reads of it
};

const CodePageCase kCodePageCases[] = {
    {1252, u"C:\\Bilder\\caf\u00E9 \u20AC \u00A5.png",
     "C:\\Bilder\\caf\xE9 \x80 \xA5.png"},
    // Best fit would read L, a and the wildcard ? for these.
    {1252, u"\u0141ukasz \uFF41", std::string("\0ukasz \0", 8)},
    {1252, u"a\U0001F600b", std::string("a\0b", 3)},
    {1252, u"a\xD800\xD800\xDC00\xDC00", std::string("a\0\0\0", 4)},
    // 表 ends in 5C; best fit would read the yen sign as a backslash.
    {932, u"\u80CC\u666F\u8868\\\uFF41", "\x94\x77\x8C\x69\x95\x5C\\\x82\x81"},
    {932, u"\u00A5caf\u00E9\u0141", std::string("\0caf\0\0", 6)},
    // 乗 ends in 5C.
    {936, u"\u80CC\u666F\u4E57\\\u00E9", "\xB1\xB3\xBE\xB0\x81\x5C\\\xA8\xA6"},
    {936, u"\u00A5\u0141x", std::string("\0\0x", 3)},
};

// Only the rows of the code page the test runs in.
std::vector<CodePageCase> CodePageCasesHere() {
  std::vector<CodePageCase> here;
  for (const CodePageCase& c : kCodePageCases)
    if (c.code_page == GetACP()) here.push_back(c);
  EXPECT_FALSE(here.empty()) << "no cases for code page " << GetACP()
                             << "; script/test-wine runs 1252, 932 and 936";
  return here;
}

TEST(CodePage, Utf16ListsAreReadInTheAnsiCodePageWithoutGuesses) {
  Folder dir;
  for (const CodePageCase& c : CodePageCasesHere()) {
    for (bool big_endian : {false, true}) {
      const std::string list = dir.Write(
          "list.txt",
          Text(Utf16Bytes(u"\uFEFF" + c.line + u"\r\nnext", big_endian)));
      TextFile file;
      file.Open(list);
      std::string line;
      file.ReadLine(line);
      EXPECT_EQ(line, c.read) << c.code_page << (big_endian ? " BE" : " LE");
      file.ReadLine(line);
      EXPECT_EQ(line, "next");
      EXPECT_TRUE(file.AtEnd());
    }
  }
}

// A bitmap named in the code page, its folder's name and its own ending
// in a character whose second byte is a backslash's where the code page
// has such characters: written there, and nothing else left.
TEST(CodePage, BitmapNamesKeepTheirCharactersWhole) {
  const struct {
    UINT code_page;
    std::string name;
  } names[] = {
      {1252, "Hintergr\xFCnde"},
      {932, "\x94\x77\x8C\x69\x95\x5C"},  // 背景表
      {936, "\xB1\xB3\xBE\xB0\x81\x5C"},  // 背景乗
  };
  bool here = false;
  for (const auto& n : names) {
    if (n.code_page != GetACP()) continue;
    here = true;
    Folder dir;
    ASSERT_TRUE(CreateDirectoryA((dir / n.name).c_str(), nullptr));
    const std::string target = dir / n.name + "\\" + n.name;
    AtomicFile file;
    file.Open(target);
    file.Write("new", 3);
    file.Commit();
    EXPECT_EQ(ReadAll(target), "new");
    std::string found;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir / n.name + "\\*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> entries;
    do {
      if (data.cFileName[0] != '.') entries.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    EXPECT_EQ(entries, std::vector<std::string>{n.name});
  }
  EXPECT_TRUE(here) << "no names for code page " << GetACP();
}

TEST(ImageStorage, IsABottomUpDibThatGdiDrawsOn) {
  // Three pixels of 24 bits make a 12-byte row, and since the bottom row is stored first, row(0)
  // has to point at the second row in memory.
  Image image(3, 2, 0x112233);
  image.row(0)[0] = 0x66;  // top-left pixel, B G R
  image.row(0)[1] = 0x55;
  image.row(0)[2] = 0x44;
  DIBSECTION dib = {};
  // GetObjectA fills a whole DIBSECTION only for a bitmap made as a DIB section; an ordinary
  // bitmap gives the smaller size of a BITMAP.
  ASSERT_EQ(
      GetObjectA(GetCurrentObject(image.dc(), OBJ_BITMAP), sizeof dib, &dib),
      static_cast<int>(sizeof dib));
  EXPECT_EQ(dib.dsBmih.biBitCount, 24);
  EXPECT_EQ(dib.dsBmih.biHeight, 2);  // positive: bottom-up, as in a file
  EXPECT_EQ(dib.dsBm.bmBits, image.bits());
  // GDI's row 0 is the image's row 0, and its copies land in the bits.
  EXPECT_EQ(GetPixel(image.dc(), 0, 0), RGB(0x44, 0x55, 0x66));
  EXPECT_EQ(GetPixel(image.dc(), 0, 1), RGB(0x11, 0x22, 0x33));
  SetPixel(image.dc(), 2, 1, RGB(0xAA, 0xBB, 0xCC));
  // GDI may hold drawing calls back in a batch, so it has to be flushed before the bits are read
  // directly.
  GdiFlush();
  // Pixel 2 starts at byte 3 * 2 = 6: blue is at 6 and red at 8.
  EXPECT_EQ(image.row(1)[6], 0xCC);
  EXPECT_EQ(image.row(1)[8], 0xAA);
}

// Large enough to be filled by slices on several threads: every row whole,
// padding zero, and then a fill again over what was drawn.
TEST(ImageStorage, ALargeImageIsFilledWhole) {
  // 2999 pixels take 8997 bytes, padded to 9000, which leaves three padding bytes a row to check;
  // 2001 rows cannot be halved evenly.
  const int32_t width = 2999, height = 2001;  // padded rows, uneven slices
  Image image(width, height, 0x123456);
  // The first pass checks the constructor's fill; the second stains a pixel in the middle and
  // checks that Fill covers it with the new colour.
  for (uint32_t rgb : {0x123456u, 0xA0B0C0u}) {
    if (rgb != 0x123456u) {
      image.row(1000)[0] = 0;
      image.Fill(rgb);
    }
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = image.row(y);
      for (int32_t x = 0; x < width; ++x)
        ASSERT_TRUE(row[3 * x] == (rgb & 0xFF) &&
                    row[3 * x + 1] == ((rgb >> 8) & 0xFF) &&
                    row[3 * x + 2] == (rgb >> 16))
            << std::hex << rgb << std::dec << " at " << x << "," << y;
      for (size_t i = 3 * width; i < image.stride(); ++i)
        ASSERT_EQ(row[i], 0) << "padding of row " << y;
    }
  }
}

TEST(Win32Backend, ScreenFactorsAndSystemColours) {
  // A twip is 1/1440 inch, so at 96 dots an inch a pixel is 1440 / 96 = 15 twips.
  auto ui = MakeBackend(0, nullptr);
  // Wine's default 96 DPI on both axes.
  EXPECT_EQ(ui->TwipsPerPixelX(), 15.0);
  EXPECT_EQ(ui->TwipsPerPixelY(), 15.0);
  int index = COLOR_WINDOW;
  // The colour belongs to the whole desktop, so the old value is kept and put back before the
  // result is checked; a failed check then cannot leave the probe behind.
  COLORREF saved = GetSysColor(index);
  COLORREF probe = RGB(0x11, 0x22, 0x33);
  ASSERT_TRUE(SetSysColors(1, &index, &probe));
  uint32_t seen = ui->SysColor(COLOR_WINDOW);
  SetSysColors(1, &index, &saved);
  // A COLORREF holds red in its low byte, so the probe is 0x332211 as a number; the backend must
  // answer with red on top.
  EXPECT_EQ(seen, 0x112233u);
}

// Gives 0xRRGGBB, the order the images use. A point off the screen reads as white, because
// CLR_INVALID has all its bits set.
uint32_t ScreenPixel(int x, int y) {
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

TEST(Win32Window, FrameSizeIconAndPlacement) {
  auto ui = MakeBackend(0, nullptr);
  // The position is that of the outer frame but the size is that of the client area, so the checks
  // below use a different rectangle for each.
  std::unique_ptr<WindowPeer> window =
      ui->CreateWindowPeer({.left_px = 232,
                            .top_px = 109,
                            .inner_width_px = 714,
                            .inner_height_px = 540});
  HWND hwnd = window->hwnd();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  RECT client, outer;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 714);
  EXPECT_EQ(client.bottom, 540);
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(outer.left, 232);
  EXPECT_EQ(outer.top, 109);

  window->MoveOuter(0, 0);
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(outer.left, 0);
  EXPECT_EQ(outer.top, 0);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 714);  // the size stays

  // Shared loads of the resource answer the same handle in this process.
  HINSTANCE self = GetModuleHandleA(nullptr);
  // The arguments are indexes for GetSystemMetrics, not sizes; the size has to be the one the
  // window loaded for the handles to match.
  auto icon = [&](int cx, int cy) {
    return reinterpret_cast<ULONG_PTR>(
        LoadImageA(self, MAKEINTRESOURCEA(kIconResource), IMAGE_ICON,
                   GetSystemMetrics(cx), GetSystemMetrics(cy), LR_SHARED));
  };
  ULONG_PTR big = icon(SM_CXICON, SM_CYICON);
  ULONG_PTR small = icon(SM_CXSMICON, SM_CYSMICON);
  // Without this, a missing icon resource could give 0 on both sides and the comparisons would
  // pass.
  ASSERT_NE(big, 0u);
  EXPECT_EQ(GetClassLongPtrA(hwnd, GCLP_HICON), big);
  EXPECT_EQ(GetClassLongPtrA(hwnd, GCLP_HICONSM), small);
  // WM_GETICON answers with the window's own icon, which is set apart from the class icon checked
  // above.
  EXPECT_EQ(static_cast<ULONG_PTR>(SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0)),
            big);
  EXPECT_EQ(
      static_cast<ULONG_PTR>(SendMessageA(hwnd, WM_GETICON, ICON_SMALL, 0)),
      small);
}

TEST(Win32Window, SurfacesShowTheirImages) {
  auto ui = MakeBackend(0, nullptr);
  std::unique_ptr<WindowPeer> window =
      ui->CreateWindowPeer({.left_px = 0,
                            .top_px = 0,
                            .inner_width_px = 300,
                            .inner_height_px = 200});
  std::unique_ptr<SurfacePeer> surface = window->CreateSurfacePeer();
  Image image(30, 40, 0x336699);
  image.row(39)[0] = 0x00;  // bottom-left pixel: 0x0000FF... B=0
  image.row(39)[1] = 0x00;
  image.row(39)[2] = 0xFF;
  surface->Attach(&image);
  surface->Place(10, 20, 30, 40);
  // The test reads pixels off the screen, so the window is put above the others that might cover
  // it. The zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE.
  SetWindowPos(window->hwnd(), HWND_TOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  window->Show();
  surface->Repaint();
  ui->Yield();
  // The surface's corner in client coordinates; the conversion adds the window's border and title
  // bar, so the offsets below count from the surface itself.
  POINT origin = {10, 20};
  ClientToScreen(window->hwnd(), &origin);
  EXPECT_EQ(ScreenPixel(origin.x + 5, origin.y + 5), 0x336699u);
  // The surface is 40 rows high, so 39 is its last row; red here shows that the image is not
  // upside down on screen.
  EXPECT_EQ(ScreenPixel(origin.x, origin.y + 39), 0xFF0000u);
  // Past the surface the window's own face shows.
  EXPECT_NE(ScreenPixel(origin.x + 31, origin.y + 5), 0x336699u);

  // A new image shows once repainted.
  Image other(30, 40, 0x00C000);
  // The surface is neither moved nor made again, so the green read below can only come from the
  // newly attached image.
  surface->Attach(&other);
  surface->Repaint();
  ui->Yield();
  EXPECT_EQ(ScreenPixel(origin.x + 5, origin.y + 5), 0x00C000u);
}

}  // namespace
}  // namespace tapestrel
