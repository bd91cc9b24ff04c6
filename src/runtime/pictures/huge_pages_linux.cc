#include "runtime/pictures/huge_pages_linux.h"

#include <sys/mman.h>

namespace tapestrel {

void AdviseHugePages(const void* bytes, size_t size) {
  const auto start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (first >= end) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace tapestrel
