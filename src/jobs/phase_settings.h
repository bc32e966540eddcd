#pragma once

#include <cstddef>

// How a phase runs: worked out once from the run's options, and read by the
// runner, the job loop and the reports alike.
struct PhaseSettings {
  size_t capacity = 1;         // runs at once; 1 is the serial mode
  bool captured = false;       // each run's output comes back whole (-jN without -n)
  bool merged = false;         // ... both outputs in one pipe (-d, txmake's outputs one file)
  bool largest_first = false;  // start the largest sources first; else list order
  bool display = false;        // -d
  bool explain = false;        // --explain
  bool dry_run = false;        // -n
  bool ignore_errors = false;  // -i
  bool tools_colour = false;   // the tools are asked for colour: the log the shell writes is cleaned of it
};
