#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/runner.h"
#include "plan/phase_queue.h"

// What the job loop tells as it goes: the console and its status line, the
// tool logs, the build trace. Each call comes in the order of events.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void phase_started(const PhasePlan& /*plan*/, const Progress& /*progress*/) {}
  // A source that does not exist.
  virtual void source_missing(const PhasePlan& /*plan*/, const Step& /*step*/) {}
  // A run is about to start with this line. False when it cannot be done
  // (its log cannot be written): it counts as a failed run.
  virtual bool run_starting(const PhasePlan& /*plan*/, const Step& /*step*/, const std::string& /*line*/,
                            const Progress& /*progress*/) {
    return true;
  }
  virtual void run_ended(const PhasePlan& /*plan*/, const Step& /*step*/, JobResult& /*result*/,
                         const Progress& /*progress*/) {}
  virtual void phase_ended(const PhasePlan& /*plan*/, bool /*failed*/) {}
};

// Several observers as one: each call goes to each in turn. A run can start
// only when every one of them says it can.
class Observers : public Observer {
 public:
  explicit Observers(std::vector<Observer*> each) : each_(std::move(each)) {}
  void phase_started(const PhasePlan& plan, const Progress& progress) override {
    for (Observer* o : each_) o->phase_started(plan, progress);
  }
  void source_missing(const PhasePlan& plan, const Step& step) override {
    for (Observer* o : each_) o->source_missing(plan, step);
  }
  bool run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
                    const Progress& progress) override {
    bool can = true;
    for (Observer* o : each_) can = o->run_starting(plan, step, line, progress) && can;
    return can;
  }
  void run_ended(const PhasePlan& plan, const Step& step, JobResult& result, const Progress& progress) override {
    for (Observer* o : each_) o->run_ended(plan, step, result, progress);
  }
  void phase_ended(const PhasePlan& plan, bool failed) override {
    for (Observer* o : each_) o->phase_ended(plan, failed);
  }

 private:
  std::vector<Observer*> each_;
};
