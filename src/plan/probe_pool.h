#pragma once

#include <cstddef>

// The plan probes a large phase's sources over several threads
// (process/processors.h's run_blocks). The probe only reads (opens, stats,
// listings, dependency files), so threads change no decision: each fills the
// results of its own blocks, and the plan takes them in list order.

// Below this many sources a phase is probed by the calling thread alone:
// starting threads would cost more than they save. With two processors the
// second thread pays only from probe_threshold_two sources on (measured:
// slower at 2,000, 0.83x the single thread at 5,000).
constexpr size_t probe_threshold = 1000;
constexpr size_t probe_threshold_two = 4000;
// More threads than this gain nothing in a phase of up to some ten thousand
// sources: the file system's locks are the limit. From probe_large_phase on
// there is work enough for up to probe_large_cap (measured at 100,000 on 15
// processors: 8 threads 319 ms, 12 281 ms, 15 277 ms).
constexpr unsigned probe_thread_cap = 8;
constexpr size_t probe_large_phase = 50000;
constexpr unsigned probe_large_cap = 16;

// The threads to probe a phase of `sources` sources with: the value of
// TXMAKE_PROBE_THREADS when it is set to a number from 1 to 64 (so that tests
// can force the threaded probe on for any size), else 1 below
// probe_threshold (probe_threshold_two with two processors), else the
// processors txmake may run on (its affinity mask), at most probe_thread_cap
// (probe_large_cap from probe_large_phase sources on).
unsigned probe_threads(size_t sources);
