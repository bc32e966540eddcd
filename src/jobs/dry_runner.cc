/*
 * Records each started run as an immediate success, its command line unused, until wait collects
 * it.
 */
#include "jobs/dry_runner.h"

#include "process/signals.h"

void DryRunner::start(Job job) {
  JobResult result;
  result.id = job.id;
  result.status = 0;
  result.changed_files = false;
  ended_.push_back(std::move(result));
}

std::vector<JobResult> DryRunner::wait(int& new_signal) {
  new_signal = 0;
  std::vector<JobResult> ended;
  // Leaves ended_ empty, so can_start allows the next run.
  ended.swap(ended_);
  return ended;
}

int DryRunner::received_interrupt() const { return first_interrupt_signal(); }
