#pragma once

namespace tapestrel {

// Sets up the forms runtime, runs Main and returns the exit status.
int RunProgram(int argc, char** argv);

}  // namespace tapestrel
