#include "phases/translate_phase.h"

#include "jobs/dry_runner.h"
#include "jobs/process_runner.h"
#include "jobs/scheduler.h"
#include "phases/run_state.h"
#include "process/signals.h"
#include "report/console_report.h"

bool stop_requested(RunState& state) {
  if (state.stop_signal == 0) state.stop_signal = stop_signal();
  return state.stop_signal != 0;
}

std::unique_ptr<Runner> make_runner(RunState& state, size_t capacity) {
  if (state.options.dry_run) return std::make_unique<DryRunner>();
  ProcessRunnerOptions options;
  options.capacity = capacity;
  options.capture = capacity > 1;
  // Under -d a tool writes to the console: both outputs into one pipe when
  // they are one file for txmake, so that the tool sees what it would see
  // in the serial mode.
  options.merge = options.capture && state.options.display && state.messages.console.one_file;
  return std::make_unique<ProcessRunner>(state.messages.console, options);
}

namespace {

void translate_phase(RunState& state, const PhaseKind& kind) {
  const RunOptions& run = state.options;
  PhasePlan plan = plan_phase(kind, state.build, run.force, state.dependencies);
  size_t capacity = run.jobs > 1 ? static_cast<size_t>(run.jobs) : 1;
  bool captured = capacity > 1 && !run.dry_run;

  ReportOptions report;
  report.display = run.display;
  report.explain = run.explain;
  report.dry_run = run.dry_run;
  report.captured = captured;
  ConsoleReport observer(state.messages, report);

  ScheduleOptions schedule;
  schedule.ignore_errors = run.ignore_errors;
  schedule.with_redirection = !captured;
  schedule.display = run.display;
  // A dry run shows the serial mode's lines, so in the serial order.
  schedule.longest_first = capacity > 1 && !run.dry_run;
  if (kind.is_compile && !run.dry_run) {
    const EntryList& sources = *plan.sources;
    schedule.after_run = [&sources](const Step& step) { delete_empty_error_file(sources[step.entry]); };
  }
  std::unique_ptr<Runner> runner = make_runner(state, capacity);
  PhaseOutcome outcome = run_phase(plan, *runner, observer, state.dependencies, schedule);
  if (state.stop_signal == 0) state.stop_signal = outcome.stop_signal;
}

}  // namespace

void compile_phase(RunState& state) { translate_phase(state, compile_kind); }

void assemble_phase(RunState& state) { translate_phase(state, assemble_kind); }
