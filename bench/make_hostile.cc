// Writes the hostile pictures of the whole-run tests (tests/support/
// hostile_pictures.h) at the sizes the problems were seen at, for bench/run.
// usage: make_hostile FOLDER PHOTO.jpg
#include <cstdio>
#include <string>

#include "support/hostile_pictures.h"

using namespace tapestrel::test;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_hostile FOLDER PHOTO.jpg\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto put = [&](const char* name, const Bytes& bytes) {
    WriteBytes(dir + "/" + name, bytes);
  };
  put("png-rows-missing.png", PngWithRowsMissing(64, 64, 4));
  put("png-claiming-12000.png", PngClaimingMuchWithLittleData(12000, 12000));
  put("jpeg-cut.jpg", CutInItsFirstScan(ReadBytes(argv[2])));
  put("jpeg-600-scans.jpg", JpegOfScans(16384, 16383, 600));
  Pixels icon = Pattern(256, 256);
  for (uint32_t& c : icon.argb) c &= 0x7FFFFFFF;  // half transparent
  put("icon-png-256.ico", IconOf({{Pattern(16, 16)}, {icon, true}}));
  put("gif-inset.gif", GifOfFrames(20, 16, 3, 2, Pattern(12, 10), 1));
  put("gif-100000.gif", GifOfFrames(20, 16, 0, 0, Pattern(20, 16), 100000));
  put("gif-200000.gif", GifOfFrames(20, 16, 0, 0, Pattern(20, 16), 200000));
  put("gif-screen-16384.gif",
      GifOfFrames(16384, 16383, 0, 0, Pattern(1, 1), 0));
  return 0;
}
