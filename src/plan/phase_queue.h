#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "plan/clashes.h"
#include "plan/plan.h"

// How far a phase is: runs ended, and runs the phase has in all, known from
// the plan at the start (and mended when a source is decided afresh).
struct Progress {
  size_t finished = 0;
  size_t total = 0;
};

// The order in which a phase's sources come up, and what is decided as they
// do. The plan's steps first (all of them in list order, or the runs longest
// first, by plan/plan.h's expected_run, and then the rest); a source that was fresh in the plan comes up in
// its list place only once a tool has ended since, because only then can its
// decision have changed. A source decided before a tool of the phase ended is
// decided afresh when its turn comes, since that tool may have written what
// it depends on. No source comes up whose run would write what a run going on
// writes (plan/clashes.h): that one is held, and comes up first once a run
// has finished.
class PhaseQueue {
 public:
  PhaseQueue(const PhasePlan& plan, DependencyCache& cache, bool largest_first);

  // The next source: one that is missing (step.missing), or one to run, which
  // goes on until finished is told of it. None when nothing can come up now
  // (a source is held) or nothing is left.
  std::optional<Step> next();

  // A run that next gave has ended, or did not start at all; changed_files:
  // its tool ran, and may have changed what later decisions read.
  void finished(uint32_t entry, bool changed_files);

  const Progress& progress() const { return progress_; }
  const PhasePlan& plan() const { return plan_; }

 private:
  struct Candidate {
    Step step;
    bool planned_run = false;  // counted in the totals as a run
    unsigned decided_after = 0;  // runs ended when it was decided; ~0u: fresh when the plan was made
  };
  std::optional<Candidate> walk();
  bool starts_now(const Step& step);

  const PhasePlan& plan_;
  DependencyCache& cache_;
  Progress progress_;
  // The walk: the runs to start first, the steps taken, the place in the list.
  std::vector<uint32_t> first_;
  size_t in_first_ = 0;
  std::vector<bool> taken_;
  StepsKnown known_;  // of the plan, as far as the walk has waited for it
  uint32_t entry_ = 0;
  size_t step_ = 0;
  std::optional<Candidate> held_;  // waits for a run that writes the same files
  unsigned ended_runs_ = 0;        // runs of the phase that ended and may have changed files
  unsigned cache_after_ = 0;       // how many had ended when the cache learnt what it holds
  // The runs going on: those whose writes are gathered, and those started
  // while nothing else ran, gathered only once another would start beside
  // them (so that one run at a time, as in a dry run, stats nothing more).
  RunningWrites writes_;
  std::vector<std::pair<uint32_t, FileIdentity>> ungathered_;
  size_t running_ = 0;
};
