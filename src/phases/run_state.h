#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/disk.h"
#include "jobs/interrupt.h"
#include "jobs/phase_settings.h"
#include "makefile/build_description.h"
#include "process/jobserver.h"
#include "plan/freshness.h"
#include "status/console.h"

struct RunOptions {
  bool assemble = false;
  bool compile = false;
  bool display = false;
  bool force = false;
  bool ignore_errors = false;
  bool keep = false;
  bool link = false;
  // -jN: how many tools may run at once; 0 is the serial mode, which -j1
  // is too.
  int jobs = 0;
  bool jobs_given = false;   // -j was given, with or without a number
  bool jobs_number = false;  // ... with a number above 0
  bool dry_run = false;     // -n
  bool explain = false;     // --explain
  bool clean = false;       // --clean
  bool trace = false;       // --trace FILE
  std::string trace_file;
};

class Trace;
struct PhaseEnd;
struct PhaseKind;

// How the run has gone so far: its exit status and its last words come from
// it (and from the makefile errors, Messages::run_failed).
struct RunOutcome {
  bool failed = false;       // an error was reported: the run ends with status 1
  bool output_lost = false;  // output of the run never arrived (a tool log, the trace): status 1 as well
  // Runs that failed and were passed over (-i), said at the end of the run.
  size_t ignored_compiles = 0;
  size_t ignored_assembles = 0;
};

// Everything one run knows, passed to every routine. The signal handlers'
// notes (process/signals.h) and the list of tool groups
// (process/tool_groups.h) are the only state outside it.
struct RunState {
  // The console asks the run's record of interrupts whether the run stops.
  RunState() { messages.console.stopping = [this] { return note_signals(interrupt); }; }
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  RunOptions options;
  BuildDescription build;
  // Every file the run reads, tests or deletes is reached through it.
  Disk* disk = &system_disk();
  Messages messages;
  RunOutcome outcome;
  Interrupts interrupt;
  // What the phase that runs has learnt of dependency files.
  DependencyCache dependencies;
  // The job slots shared with make (a client of the make above, or txmake's
  // own server); active only under -j.
  Jobserver jobserver;
  bool jobserver_active = false;
  int jobs_from_jobserver = 0;  // -j alone under a make: as many as it gives
  // The tools' environment when it differs from txmake's (MAKEFLAGS of
  // txmake's own jobserver), null-terminated.
  std::vector<std::string> tool_environment_text;
  std::vector<char*> tool_environment;
  // Every makefile read, as named and as the file that was read: the
  // clean-up deletes none of them, and no trace is written over one.
  struct Makefile {
    std::string name;
    FileIdentity identity;
  };
  std::vector<Makefile> makefiles;
  // The working folder, locked for the run (driver/driver.h), or -1; and
  // whether the run gave up waiting for it, which leaves the folder to
  // the run that holds it, clean-up and all.
  int folder_lock = -1;
  bool folder_refused = false;
  // The build trace with --trace (report/trace.h), or null.
  Trace* trace = nullptr;
};

// An error was reported: by a phase, the driver or a makefile.
bool errors_reported(const RunState& state);

// Reports an error (report_error) and notes it in the outcome.
void report_run_error(RunState& state, std::initializer_list<std::string_view> message);

// What a phase came to, into the outcome.
void note_phase_end(RunState& state, const PhaseKind& kind, const PhaseEnd& end);

// Notes an interrupt signal that txmake received into state.interrupt; true
// once the run is interrupted.
bool note_interrupt(RunState& state);

// How a phase runs, from the run's options; alone: one run at a time
// whatever -j says (the link).
PhaseSettings phase_settings(const RunState& state, bool alone);

// The runner for a phase: dry with -n; otherwise real, with as many runs at
// once as the settings say.
std::unique_ptr<Runner> make_runner(RunState& state, const PhaseSettings& settings);
