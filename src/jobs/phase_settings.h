#pragma once

#include <cstddef>

// Who writes a phase's tool log: the shell, through the redirection on each
// line (the serial mode); txmake, after each run's announcement (-jN); or
// nobody, the output going to the console (-d).
enum class LogWriter : unsigned char { shell, txmake, none };

// How a phase runs: worked out once from the run's options
// (phases/run_state.h), and read as it is by the runner, the job loop, the
// tool log and the reports alike.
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

  LogWriter log_writer() const { return display ? LogWriter::none : captured ? LogWriter::txmake : LogWriter::shell; }
  // The log the shell wrote is cleaned of escape codes after each run.
  bool cleans_log() const { return log_writer() == LogWriter::shell && tools_colour && !dry_run; }
};
