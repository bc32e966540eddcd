#include "phases/translate_phase.h"

#include <algorithm>

#include "files/record.h"
#include "jobs/scheduler.h"
#include "phases/object_records.h"
#include "phases/run_state.h"
#include "plan/plan_stream.h"
#include "report/console_report.h"
#include "report/explain.h"
#include "report/trace.h"

namespace {

void translate_phase(RunState& state, const PhaseKind& kind, const std::function<void()>& before_output) {
  const RunOptions& run = state.options;
  double phase_start = trace_clock(state.trace);
  PhaseSettings settings = phase_settings(state, false);
  RecordUse records;
  // The recorded run times order the runs under -jN and give the time left
  // on the status line; nothing else needs them read.
  records.durations = settings.largest_first || state.messages.console.progress;
  // A record whose digests kept an object takes the new times, but a dry
  // run writes nothing.
  records.refresh = !run.dry_run;
  KeptSources kept;
  if (run.explain) records.kept = &kept;
  auto run_plan = [&](const PhasePlan& plan) {
    if (before_output) before_output();
    if (!run.dry_run && run.explain) explain_kept_sources(state.messages.console, plan, kept);
    ConsoleReport console_report(state.messages, settings);
    std::vector<Observer*> each = {&console_report};
    if (state.trace) each.push_back(state.trace);
    Observers observer(std::move(each));
    std::unique_ptr<Runner> runner = make_runner(state, settings);
    ToolLog log(kind.log_name, settings, *state.disk);
    if (run.dry_run) {
      note_phase_end(state, kind, run_phase(plan, *runner, observer, state.dependencies, settings, log,
                                            state.interrupt, nullptr));
      return;
    }
    ObjectRecords objects(state, plan, state.disk == &system_disk() ? &guard_notes() : nullptr);
    note_phase_end(state, kind,
                   run_phase(plan, *runner, observer, state.dependencies, settings, log, state.interrupt, &objects));
  };
  if (run.dry_run) {
    // Nothing runs, so the commands are printed while the probe still
    // decides the sources after them: the probe's span is the phase's.
    StreamedPlan streamed(kind, state.build, run.force, state.dependencies, *state.disk, records);
    run_plan(streamed.plan());
    streamed.end();
    if (run.explain) explain_kept_sources(state.messages.console, streamed.plan(), kept);
    trace_span(state.trace, "freshness probe", kind.name, phase_start);
  } else {
    PhasePlan plan = plan_phase(kind, state.build, run.force, state.dependencies, *state.disk, records);
    trace_span(state.trace, "freshness probe", kind.name, phase_start);
    run_plan(plan);
  }
  trace_span(state.trace, std::string(kind.name) + " phase", kind.name, phase_start);
}

}  // namespace

void compile_phase(RunState& state, const std::function<void()>& before_output) {
  translate_phase(state, compile_kind, before_output);
}

void assemble_phase(RunState& state, const std::function<void()>& before_output) {
  translate_phase(state, assemble_kind, before_output);
}
