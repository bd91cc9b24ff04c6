// A benchmark build (TAPESTREL_PHASE_CLOCK) tells how long a run spent
// making the wallpaper, printed on standard error as the program ends:
//   start    from the program's start until the picture's loading begins;
//   decode   from then until the picture's last row is decoded (a picture
//            decoded as its rows are read is still decoding while it is
//            saved, so this overlaps the save);
//   compose  from the loading's end until the save begins (the window, and
//            the copies where they are made then);
//   save     the save, until the bitmap is committed.
// In every other build these marks are nothing. They sit in the runtime,
// where the work is done: the program's own steps hold no line about speed.
#pragma once

namespace tapestrel {

enum class Phase { kLoad, kSave };

#ifdef TAPESTREL_PHASE_CLOCK
// Called from any thread.
void PhaseBegins(Phase phase);
void PhaseEnds(Phase phase);
// A picture decoded as its rows are read has decoded its last row.
void LastRowDecoded();
#else
inline void PhaseBegins(Phase /*phase*/) {}
inline void PhaseEnds(Phase /*phase*/) {}
inline void LastRowDecoded() {}
#endif

// A phase from here to the end of the scope, however it is left.
class PhaseScope {
 public:
  explicit PhaseScope(Phase phase) : phase_(phase) { PhaseBegins(phase); }
  ~PhaseScope() { PhaseEnds(phase_); }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  Phase phase_;
};

}  // namespace tapestrel
