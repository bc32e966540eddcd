#pragma once

#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "plan/plan.h"

// A plan read as it is made, for a dry run, which changes no file: the probe
// goes on over threads beside the reader, and the steps come in list order
// as the blocks before them are decided (PhasePlan::known_through), so that
// printing them need not wait for the whole probe. The phase reads it as a
// real build reads a plan that is made, then ends it. A small phase is made
// at once, and so is one for which no thread can be had.
class StreamedPlan {
 public:
  StreamedPlan(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache, Disk& disk,
               std::optional<RecordUse> records);
  // Ends it as end() does, but throws nothing: a reader that stops early (a
  // failure, an interrupt) lets the probe give up what it has not begun.
  ~StreamedPlan();
  StreamedPlan(const StreamedPlan&) = delete;
  StreamedPlan& operator=(const StreamedPlan&) = delete;

  const PhasePlan& plan() const { return plan_; }

  // Once the plan is read: what was not read is not decided, the probe's
  // threads are waited for, and what they learnt goes into the cache. A
  // failure of the probe is thrown again here.
  void end();

 private:
  void block_ended(size_t block);
  void stop();

  PhasePlan plan_;
  DependencyCache& cache_;
  std::optional<BlockProbe> probe_;
  std::vector<bool> ended_;  // by block
  size_t next_ = 0;          // the first block not yet in the plan
  std::atomic<bool> give_up_{false};
  std::exception_ptr failure_;
  std::thread prober_;
};
