#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process/spool.h"

struct Interrupts;

// One tool run to start.
struct Job {
  uint32_t id = 0;          // the caller's: the step's entry
  std::string line;         // what the shell gets
  std::string_view source;  // for messages
  // It fails without being started (a compile that would write over another
  // entry's source, a log that cannot be written).
  bool fails_unstarted = false;
};

// How a tool run ended, as the runner saw it; it does not change after the
// wait (what the run came to is its verdict, jobs/verdict.h).
struct JobResult {
  uint32_t id = 0;
  size_t slot = 0;           // which of the runner's places it had (0 .. capacity-1)
  int status = -1;           // exit status; 128 + signal when the shell was killed; -1 when it never ran
  int killed_by = 0;         // the signal that killed the shell, or 0
  bool interrupt_came = false;  // an interrupt reached txmake while it ran: the status says nothing of the tool
  bool started = true;       // false for a run that failed unstarted
  bool changed_files = true;   // false when nothing ran (a dry run)
  bool captured = false;       // out and err hold its output
  Spool out, err;              // err is empty when both went into one pipe
  double start_seconds = 0, end_seconds = 0;  // from txmake's start
};

// Runs tools. One real runner serves every -j (capacity 1 is the serial
// mode, where a tool shares txmake's console); a dry runner serves -n; a fake
// one serves the scheduler's tests.
class Runner {
 public:
  virtual ~Runner() = default;
  // A place is free for one more run now.
  virtual bool can_start() = 0;
  // Starts a run; a run that cannot start ends at once with status -1 (or
  // as its shell reports) and comes back from the next wait.
  virtual void start(Job job) = 0;
  // Sleeps until at least one run has ended (returned), or a signal arrived
  // that interrupts had not seen (noted into it), or a place may have come
  // free (nothing returned).
  virtual std::vector<JobResult> wait(Interrupts& interrupts) = 0;
  // Passes an interrupt on to every run.
  virtual void pass_on(int sig) = 0;
};

// Seconds since txmake started (its first call).
double seconds_since_start();
