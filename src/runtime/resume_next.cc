#include "runtime/resume_next.h"

namespace tapestrel {

std::string ReportText(const Failure& f) {
  return "Error " + std::to_string(f.number) + " '" + f.description + "'";
}

}  // namespace tapestrel
