#pragma once

#include <functional>

#include "jobs/observer.h"
#include "jobs/phase_settings.h"
#include "jobs/runner.h"
#include "plan/plan.h"

// After each run that does not end the phase (the compile phase deletes an
// empty error file).
using AfterRun = std::function<void(const Step&)>;

struct PhaseOutcome {
  bool failed = false;  // a run failed and was not ignored: the phase's error is due
  int stop_signal = 0;  // what stopped the run, or 0
};

// Runs the plan's steps through runner, in list order or largest first, never
// two at once that would write the same files, and stops starting runs after
// a failure (unless ignored) or a stop signal, which it passes on to every
// running tool. A source decided before a tool of the phase ended is decided
// afresh when its turn comes, since that tool may have written what it
// depends on.
PhaseOutcome run_phase(PhasePlan& plan, Runner& runner, Observer& observer, DependencyCache& cache,
                       const PhaseSettings& settings, const AfterRun& after_run = {});

// Runs one job alone (the link) and waits for it, passing a stop signal on.
JobResult run_alone(Runner& runner, Job job);
