/*
 * Picks how many threads probe a phase: a valid TXMAKE_PROBE_THREADS wins outright, otherwise the
 * number of sources and the usable processors decide.
 */
#include "plan/probe_pool.h"

#include <cstdlib>

#include "process/processors.h"

namespace {

// TXMAKE_PROBE_THREADS, or 0 when it is not set to a number from 1 to 64.
unsigned forced_threads() {
  const char* value = std::getenv("TXMAKE_PROBE_THREADS");
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  if (*end != '\0' || n < 1 || n > 64) return 0;
  return static_cast<unsigned>(n);
}

}  // namespace

unsigned probe_threads(size_t sources) {
  if (unsigned forced = forced_threads()) return forced;
  if (sources < probe_threshold) return 1;
  unsigned threads = usable_processors();
  if (threads == 2 && sources < probe_threshold_two) return 1;
  // With 12 usable processors, 49,999 sources get 8 threads and 50,000 get all 12.
  unsigned cap = sources < probe_large_phase ? probe_thread_cap : probe_large_cap;
  return threads < cap ? threads : cap;
}
