#include "runtime/pictures/huge_pages_linux.h"

#include <sys/mman.h>

#include "runtime/failure/failure.h"

namespace tapestrel {

void AdviseHugePages(const void* bytes, size_t size) {
  const auto start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (first >= end) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

HugeBytes AllocateHugeBytes(size_t size) {
  void* bytes = std::malloc(size > 0 ? size : 1);
  if (bytes == nullptr) Raise(Err::kOutOfMemory);
  AdviseHugePages(bytes, size);
  return HugeBytes(static_cast<uint8_t*>(bytes));
}

}  // namespace tapestrel
