// Large buffers on transparent huge pages. Touching hundreds of megabytes
// for the first time costs more on 4 KiB pages than drawing them; on 2 MiB
// pages it is a few hundred faults. Many systems grant huge pages only where
// asked for, and only on aligned ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tapestrel {

inline constexpr size_t kHugePage = size_t{2} << 20;

// Asks for huge pages on the whole 2 MiB pages inside [bytes, bytes + size);
// what is already touched keeps its pages. Only a hint: memory works the
// same without. The bytes are not read, so fresh memory may be passed.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::access(none, 1)]]
#endif
void AdviseHugePages(const void* bytes, size_t size);

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using HugeBytes = std::unique_ptr<uint8_t, FreeBytes>;

// `size` bytes (at least one), uninitialised, on huge pages where granted.
// Raises the out-of-memory failure when they cannot be had.
HugeBytes AllocateHugeBytes(size_t size);

}  // namespace tapestrel
