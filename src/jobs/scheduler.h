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
  // A job that next gave has ended, or failed unstarted.
  virtual void ended(JobResult& result) = 0;
  // ... and, after that, passed the failure policy: it succeeded, or its
  // failure is ignored;
  virtual void passed(const JobResult& /*result*/) {}
  // ... or not: it failed, or was ended by the interrupt. Only for a job
  // that started.
  virtual void failed(const JobResult& /*result*/) {}
};

// The job loop: starts jobs while a place is free, waits, passes an interrupt
// on to every running tool, and after a failure (unless ignore_errors) or an
// interrupt starts nothing more; returns once nothing runs. True when a job
// failed and its failure was not ignored: the phase's error is due.
bool run_jobs(Work& work, Runner& runner, Interrupts& interrupts, bool ignore_errors);

// What a phase does with the files of each run that starts: before it
// starts, and after it ended, as the failure policy judged it (passed: it
// succeeded, or its failure is ignored).
class RunFiles {
 public:
  virtual ~RunFiles() = default;
  virtual void starting(const Step& /*step*/) {}
  virtual void passed(const Step& /*step*/, const JobResult& /*result*/) {}
  virtual void failed(const Step& /*step*/, const JobResult& /*result*/) {}
};

// A phase through the job loop: the plan's queue, each step's line and its
// output in the tool log, the observer told of each event in order, files
// (when not null) of each run. True when the phase failed.
bool run_phase(const PhasePlan& plan, Runner& runner, Observer& observer, DependencyCache& cache,
               const PhaseSettings& settings, ToolLog& log, Interrupts& interrupts, RunFiles* files = nullptr);
