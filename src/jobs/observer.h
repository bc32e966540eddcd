#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/runner.h"
#include "jobs/verdict.h"
#include "plan/phase_queue.h"

// How a phase's runs ended, taken together, as the job loop judged them.
struct PhaseEnd {
  bool failed = false;       // a run failed and was not ignored: the phase's error is due
  size_t ignored = 0;        // runs that failed and were passed over (-i)
  bool output_lost = false;  // the output of a run did not all arrive, or the log lost it at its close
  std::string log_error;     // why the tool log lost what txmake wrote into it at its close, or empty
};

// What the job loop tells as it goes: the console and its status line, the
// build trace. Each call comes in the order of events, with what the loop
// decided; an observer only tells it.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void phase_started(const PhasePlan& /*plan*/, const Progress& /*progress*/) {}
  // A source that does not exist.
  virtual void source_missing(const PhasePlan& /*plan*/, const Step& /*step*/) {}
  // A run is about to start with this line (or to fail unstarted, when its
  // log cannot be opened).
  virtual void run_starting(const PhasePlan& /*plan*/, const Step& /*step*/, const std::string& /*line*/,
                            const Progress& /*progress*/) {}
  virtual void run_ended(const PhasePlan& /*plan*/, const Step& /*step*/, const JobResult& /*result*/,
                         const RunEnd& /*end*/, const Progress& /*progress*/) {}
  virtual void phase_ended(const PhasePlan& /*plan*/, const PhaseEnd& /*end*/) {}
};

// Several observers as one: each call goes to each in turn.
class Observers : public Observer {
 public:
  explicit Observers(std::vector<Observer*> each) : each_(std::move(each)) {}
  void phase_started(const PhasePlan& plan, const Progress& progress) override {
    for (Observer* o : each_) o->phase_started(plan, progress);
  }
  void source_missing(const PhasePlan& plan, const Step& step) override {
    for (Observer* o : each_) o->source_missing(plan, step);
  }
  void run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
                    const Progress& progress) override {
    for (Observer* o : each_) o->run_starting(plan, step, line, progress);
  }
  void run_ended(const PhasePlan& plan, const Step& step, const JobResult& result, const RunEnd& end,
                 const Progress& progress) override {
    for (Observer* o : each_) o->run_ended(plan, step, result, end, progress);
  }
  void phase_ended(const PhasePlan& plan, const PhaseEnd& end) override {
    for (Observer* o : each_) o->phase_ended(plan, end);
  }

 private:
  std::vector<Observer*> each_;
};
