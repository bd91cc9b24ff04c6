#include "runtime/phase_clock.h"

#ifdef TAPESTREL_PHASE_CLOCK
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tapestrel {
namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_start = Clock::now();

// Nanoseconds since the start; 0 while not marked. The first loading and
// save count, and the last row's last decoding (a row read again after it
// was let go of is decoded again).
struct Mark {
  std::atomic<int64_t> at{0};
  void First(int64_t now) {
    int64_t none = 0;
    at.compare_exchange_strong(none, now);
  }
  void Latest(int64_t now) {
    int64_t seen = at.load();
    while (seen < now && !at.compare_exchange_weak(seen, now)) {
    }
  }
  int64_t get() const { return at.load(); }
};

Mark g_load_begins, g_load_ends, g_last_row, g_save_begins, g_save_ends;
std::atomic<bool> g_printing{false};

int64_t Now() {
  // Never 0, which means "not marked".
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                              g_start)
             .count() +
         1;
}

void Part(std::string& line, const char* name, int64_t from, int64_t to) {
  if (from == 0 || to == 0) return;
  char part[64];
  std::snprintf(part, sizeof part, " %s %.3f", name, (to - from) / 1e9);
  line += part;
}

void Print() {
  const int64_t load_begins = g_load_begins.get();
  const int64_t load_ends = g_load_ends.get();
  const int64_t last_row = g_last_row.get();
  const int64_t decoded = last_row > load_ends ? last_row : load_ends;
  std::string line;
  Part(line, "start", 1, load_begins);
  Part(line, "decode", load_begins, decoded);
  Part(line, "compose", load_ends, g_save_begins.get());
  Part(line, "save", g_save_begins.get(), g_save_ends.get());
  std::fprintf(stderr, "tapestrel phases:%s\n", line.c_str());
}

void PrintAtExit() {
  if (!g_printing.exchange(true)) std::atexit(Print);
}

}  // namespace

void PhaseBegins(Phase phase) {
  PrintAtExit();
  (phase == Phase::kLoad ? g_load_begins : g_save_begins).First(Now());
}

void PhaseEnds(Phase phase) {
  (phase == Phase::kLoad ? g_load_ends : g_save_ends).First(Now());
}

void LastRowDecoded() { g_last_row.Latest(Now()); }

}  // namespace tapestrel
#endif
