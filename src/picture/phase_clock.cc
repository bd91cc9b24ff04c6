#include "picture/phase_clock.h"

#ifdef TAPESTREL_PHASE_CLOCK
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tapestrel {
namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_start = Clock::now();
Clock::time_point g_last = g_start;
std::string g_line;

void Print() { std::fprintf(stderr, "tapestrel phases:%s\n", g_line.c_str()); }

}  // namespace

void PhaseEnds(const char* name) {
  if (g_line.empty()) std::atexit(Print);
  const Clock::time_point now = Clock::now();
  char part[64];
  std::snprintf(part, sizeof part, " %s %.3f", name,
                std::chrono::duration<double>(now - g_last).count());
  g_line += part;
  g_last = now;
}

}  // namespace tapestrel
#endif
