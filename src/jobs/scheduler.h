#pragma once

#include <functional>
#include <optional>

#include "jobs/interrupt.h"
#include "jobs/observer.h"
#include "jobs/phase_settings.h"
#include "jobs/runner.h"
#include "jobs/tool_log.h"
#include "plan/phase_queue.h"

// What the job loop runs: a phase's queue of sources, or the link as a queue
// of one.
class Work {
 public:
  virtual ~Work() = default;
  // The next job to start now; none when none can start now or none is left.
  virtual std::optional<Job> next() = 0;
  // A job that next gave has ended, or failed unstarted: its output is taken
  // (into the tool log); what became of it beyond the result, but for the
  // verdict, which the loop decides next.
  virtual RunEnd ended(const JobResult& result) = 0;
  // ... and the loop's verdict on it.
  virtual void judged(const JobResult& /*result*/, const RunEnd& /*end*/) {}
};

// The job loop: starts jobs while a place is free, waits, passes an interrupt
// on to every running tool, judges each run that ended (jobs/verdict.h), and
// after a failure (unless ignore_errors) or an interrupt starts nothing more;
// returns once nothing runs, with what the runs came to.
PhaseEnd run_jobs(Work& work, Runner& runner, Interrupts& interrupts, bool ignore_errors);

// What a phase does with the files of each run that starts: before it
// starts, and after it ended, with its verdict.
class RunFiles {
 public:
  virtual ~RunFiles() = default;
  virtual void starting(const Step& /*step*/) {}
  virtual void ended(const Step& /*step*/, const JobResult& /*result*/, RunVerdict /*verdict*/) {}
};

// A phase through the job loop: the plan's queue, each step's line and its
// output in the tool log, the observer told of each event in order, files
// (when not null) of each run that started.
PhaseEnd run_phase(const PhasePlan& plan, Runner& runner, Observer& observer, DependencyCache& cache,
                   const PhaseSettings& settings, ToolLog& log, Interrupts& interrupts, RunFiles* files = nullptr);
