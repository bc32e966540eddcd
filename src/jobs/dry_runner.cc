/*
 * Queues a successful result for each started job; wait swaps the queue out, so can_start holds
 * again.
 */
#include "jobs/dry_runner.h"


void DryRunner::start(Job job) {
  JobResult result;
  result.id = job.id;
  result.status = 0;
  result.changed_files = false;
  ended_.push_back(std::move(result));
}

std::vector<JobResult> DryRunner::wait(Interrupts&) {
  std::vector<JobResult> ended;
  ended.swap(ended_);
  return ended;
}
