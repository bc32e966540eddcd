#pragma once

#include "makefile/build_description.h"
#include "phases/freshness.h"
#include "status/status.h"

struct RunOptions {
  bool assemble = false;
  bool compile = false;
  bool display = false;
  bool force = false;
  bool ignore_errors = false;
  bool keep = false;
  bool link = false;
  // -jN: how many tools may run at once; 0 or 1 is the serial mode.
  int jobs = 0;
};

// Everything one run knows. Passed to every routine; there are no globals.
struct RunState {
  RunOptions options;
  BuildDescription build;
  Status status;
  // The signal that stops the run: SIGINT or SIGQUIT (an interrupt: txmake
  // received it, or a tool's shell was killed by it), SIGTERM or SIGHUP
  // (received by txmake). No further tool starts once it is set.
  int stop_signal = 0;
  // What the phase that runs has learnt of dependency files.
  DependencyCache dependencies;
};
