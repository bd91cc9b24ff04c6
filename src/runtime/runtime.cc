#include "runtime/runtime.h"

namespace tapestrel {

void End(const Runtime& rt) {
  throw ProgramEnd{rt.reports == 0 ? kExitClean : kExitReported};
}

void EndWithoutFileList() { throw ProgramEnd{kExitNoFileList}; }

}  // namespace tapestrel
