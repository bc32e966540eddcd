#pragma once

#include "jobs/runner.h"

// -n: every run "ends" at once with status 0, having run nothing and
// changed no file.
class DryRunner : public Runner {
 public:
  bool can_start() override { return true; }
  void start(Job job) override;
  size_t running() const override { return ended_.size(); }
  std::vector<JobResult> wait(int& new_signal) override;
  void pass_on(int) override {}
  int stop_signal() const override;

 private:
  std::vector<JobResult> ended_;
};
