#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/bytes.h"

namespace tapestrel::fuzz {
namespace {

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

void FixChunksFrom(uint8_t* data, size_t size, size_t at) {
  while (at + 12 <= size) {
    const uint32_t length = Be32(data + at);
    if (length > size - at - 12) return;
    const uint32_t crc = test::Crc32(data + at + 4, length + 4);
    uint8_t* out = data + at + 8 + length;
    for (int i = 0; i < 4; ++i)
      out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return;
    at += 12 + length;
  }
}

}  // namespace

void FixPngChecksums(uint8_t* data, size_t size, bool chunks_first) {
  static const uint8_t kSignature[] = {0x89, 'P',  'N',  'G',
                                       '\r', '\n', 0x1A, '\n'};
  if (chunks_first) FixChunksFrom(data, size, 0);
  for (size_t at = 0; at + sizeof kSignature <= size; ++at)
    if (std::memcmp(data + at, kSignature, sizeof kSignature) == 0)
      FixChunksFrom(data, size, at + sizeof kSignature);
}

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tapestrel-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    return pattern;
  }();
  return folder;
}

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open scratch file");
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) Fail("write scratch file");
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace tapestrel::fuzz
