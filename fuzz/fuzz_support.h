// What the fuzz targets share: a scratch folder of their own and whole-file
// writes, since the code under test reads paths, not memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tapestrel::fuzz {

// A folder made once per process under $TMPDIR (else /tmp).
const std::string& ScratchFolder();

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

// Rewrites the checksum of every PNG chunk in `data`: those after each PNG
// signature in it and, when `chunks_first`, those from its first byte (an
// input the target gives the signature to). A mutation breaks a chunk's
// checksum as a rule, and a PNG decoder then goes no further.
void FixPngChecksums(uint8_t* data, size_t size, bool chunks_first);

// Ends the process loudly, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what);

}  // namespace tapestrel::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::tapestrel::fuzz::Fail(#condition))
