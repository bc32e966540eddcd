#pragma once

#include <initializer_list>
#include <string_view>

#include "driver/output.h"
#include "makefile/build_description.h"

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
  bool run_failed = false;
  bool interrupted = false;  // a tool was ended by SIGINT or SIGQUIT
  Output out;
};

// Writes "\nERROR: " and the message pieces to standard output and sets
// run_failed. The pieces are copied as they are: nothing is a format.
void report_error(RunState& state, std::initializer_list<std::string_view> message);
