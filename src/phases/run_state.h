#pragma once

#include "makefile/build_description.h"
#include "status/status.h"

struct RunOptions {
  bool assemble = false;
  bool compile = false;
  bool display = false;
  bool force = false;
  bool ignore_errors = false;
  bool keep = false;
  bool link = false;
};

// Everything one run knows. Passed to every routine; there are no globals.
struct RunState {
  RunOptions options;
  BuildDescription build;
  Status status;
  bool interrupted = false;  // a tool was ended by SIGINT or SIGQUIT
};
