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

// Ends the process loudly, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what);

}  // namespace tapestrel::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::tapestrel::fuzz::Fail(#condition))
