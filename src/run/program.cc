#include "run/program.h"

#include <csignal>

#include "run/declares.h"
#include "runtime/resume_next.h"
#include "runtime/text/command_line.h"
#include "runtime/window/backend.h"

namespace tapestrel {

int RunProgram(int argc, char** argv) {
  // A write that cannot be made must fail as a call, to be reported and
  // passed over, never end the run: a standard error whose reader has gone
  // loses its reports, and a file past the size limit (ulimit -f) fails
  // with EFBIG, a device failure.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::unique_ptr<Backend> ui = MakeBackend(argc, argv);
  ClockRandom random;
  Runtime rt{*ui, random, ArgumentText(argc, argv)};
  try {
    Main(rt);
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const Failure& f) {
    // Raised where no rule could report it: the run ends here.
    try {
      ui->ShowMessage("The run was stopped by a failure: " + ReportText(f),
                      Icon::kError);
    } catch (const Failure&) {
    }
  }
  return kExitReported;
}

}  // namespace tapestrel
