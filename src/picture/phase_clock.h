// A benchmark build (TAPESTREL_PHASE_CLOCK) tells how long a run spent in
// each phase of making the wallpaper: printed to standard error as the
// program ends. In every other build these marks are nothing.
#pragma once

namespace tapestrel {

#ifdef TAPESTREL_PHASE_CLOCK
// The phase `name` ends now; it began where the one before it ended, the
// first one at the program's start.
void PhaseEnds(const char* name);
#else
inline void PhaseEnds(const char* /*name*/) {}
#endif

}  // namespace tapestrel
