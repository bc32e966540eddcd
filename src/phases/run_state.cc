#include "phases/run_state.h"

#include "jobs/dry_runner.h"
#include "jobs/observer.h"
#include "jobs/process_runner.h"

bool note_interrupt(RunState& state) { return note_signals(state.interrupt); }

bool errors_reported(const RunState& state) { return state.outcome.failed || state.messages.run_failed; }

void report_run_error(RunState& state, std::initializer_list<std::string_view> message) {
  report_error(state.messages.console, message);
  state.outcome.failed = true;
}

void note_phase_end(RunState& state, const PhaseKind& kind, const PhaseEnd& end) {
  RunOutcome& outcome = state.outcome;
  if (end.failed) outcome.failed = true;
  if (end.output_lost) outcome.output_lost = true;
  (kind.is_compile ? outcome.ignored_compiles : outcome.ignored_assembles) += end.ignored;
}

namespace {

// Slots beyond the first come from the jobserver's tokens.
class JobserverSlots : public ProcessRunner::Slots {
 public:
  explicit JobserverSlots(Jobserver& jobserver) : jobserver_(jobserver) {}
  bool take() override { return try_take_token(jobserver_); }
  void give() override { give_token(jobserver_); }
  int wait_fd() override { return token_wait_fd(jobserver_); }

 private:
  Jobserver& jobserver_;
};

class RunnerWithSlots : public ProcessRunner {
 public:
  RunnerWithSlots(Console& console, const PhaseSettings& settings, ToolEnvironment tools, Jobserver& jobserver)
      : ProcessRunner(console, settings, std::move(tools)), slots_(jobserver) {
    set_slots(&slots_);
  }
  ~RunnerWithSlots() override { end_all(); }

 private:
  JobserverSlots slots_;
};

}  // namespace

PhaseSettings phase_settings(const RunState& state, bool alone) {
  const RunOptions& run = state.options;
  PhaseSettings settings;
  int jobs = state.jobs_from_jobserver > 0 ? state.jobs_from_jobserver : run.jobs;
  if (!alone && jobs > 1) settings.capacity = static_cast<size_t>(jobs);
  settings.display = run.display;
  settings.explain = run.explain;
  settings.dry_run = run.dry_run;
  settings.ignore_errors = run.ignore_errors;
  settings.tools_colour = state.messages.console.tools_colour;
  settings.captured = settings.capacity > 1 && !run.dry_run;
  // Under -d a tool writes to the console: both outputs into one pipe when
  // they are one file for txmake, so that the tool sees what it would see
  // in the serial mode.
  settings.merged = settings.captured && run.display && state.messages.console.one_file;
  // A dry run shows the serial mode's lines, so in the serial order.
  settings.largest_first = settings.captured;
  return settings;
}

std::unique_ptr<Runner> make_runner(RunState& state, const PhaseSettings& settings) {
  if (settings.dry_run) return std::make_unique<DryRunner>();
  ToolEnvironment tools;
  if (state.jobserver_active) {
    tools.keep_fds = tool_fds(state.jobserver);
    if (!state.tool_environment.empty()) tools.environment = state.tool_environment.data();
    if (settings.capacity > 1) {
      return std::make_unique<RunnerWithSlots>(state.messages.console, settings, std::move(tools), state.jobserver);
    }
  }
  return std::make_unique<ProcessRunner>(state.messages.console, settings, std::move(tools));
}

