#pragma once

#include "jobs/runner.h"

// -n: every run "ends" at once with status 0, having run nothing and
// changed no file. One at a time, as the serial mode runs them.
class DryRunner : public Runner {
 public:
  bool can_start() override { return ended_.empty(); }
  void start(Job job) override;
  std::vector<JobResult> wait(Interrupts& interrupts) override;
  void pass_on(int) override {}

 private:
  std::vector<JobResult> ended_;
};
