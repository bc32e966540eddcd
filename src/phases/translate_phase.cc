#include "phases/translate_phase.h"

#include "jobs/scheduler.h"
#include "phases/run_state.h"
#include "report/console_report.h"
#include "report/trace.h"

namespace {

void translate_phase(RunState& state, const PhaseKind& kind) {
  const RunOptions& run = state.options;
  double phase_start = trace_clock(state.trace);
  PhasePlan plan = plan_phase(kind, state.build, run.force, state.dependencies, *state.disk);
  trace_span(state.trace, "freshness probe", kind.name, phase_start);
  PhaseSettings settings = phase_settings(state, false);
  ConsoleReport console_report(state.messages, settings);
  std::vector<Observer*> each = {&console_report};
  if (state.trace) each.push_back(state.trace);
  Observers observer(std::move(each));

  AfterRun after_run;
  if (kind.is_compile && !run.dry_run) {
    const EntryList& sources = *plan.sources;
    after_run = [&sources, &state](const Step& step) { delete_empty_error_file(*state.disk, sources[step.entry]); };
  }
  std::unique_ptr<Runner> runner = make_runner(state, settings);
  ToolLog log(kind.log_name, settings);
  run_phase(plan, *runner, observer, state.dependencies, settings, log, state.interrupt, after_run);
  trace_span(state.trace, std::string(kind.name) + " phase", kind.name, phase_start);
}

}  // namespace

void compile_phase(RunState& state) { translate_phase(state, compile_kind); }

void assemble_phase(RunState& state) { translate_phase(state, assemble_kind); }
