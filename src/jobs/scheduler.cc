#include "jobs/scheduler.h"

#include <algorithm>
#include <utility>

bool run_jobs(Work& work, Runner& runner, Interrupt& interrupt, bool ignore_errors) {
  bool failed = false;
  size_t running = 0;
  auto end = [&](JobResult& result, bool started) {
    note_tool_end(interrupt, result);
    work.ended(result);
    if (result.interrupted && result.status != 0) return;  // ended by the interrupt passed on
    if (result.status != 0 && !ignore_errors) {
      failed = true;
    } else if (started) {
      work.passed(result);
    }
  };
  while (true) {
    while (!failed && !note_received(interrupt, runner.received_interrupt()) && runner.can_start()) {
      std::optional<Job> job = work.next();
      if (!job) break;
      if (job->fails_unstarted) {
        JobResult result;
        result.id = job->id;
        result.status = 1;
        end(result, false);
        continue;
      }
      runner.start(std::move(*job));
      ++running;
    }
    if (running == 0) break;
    int new_signal = 0;
    std::vector<JobResult> ended = runner.wait(new_signal);
    if (new_signal != 0) {
      note_received(interrupt, runner.received_interrupt());
      runner.pass_on(new_signal);
    }
    for (JobResult& result : ended) {
      --running;
      end(result, true);
    }
  }
  note_received(interrupt, runner.received_interrupt());
  return failed;
}

namespace {

// A phase's queue as the loop's work: the line of each step, and the
// observer told of every event.
class PhaseWork : public Work {
 public:
  PhaseWork(PhaseQueue& queue, Observer& observer, const PhaseSettings& settings, const AfterRun& after_run)
      : queue_(queue), plan_(queue.plan()), observer_(observer), settings_(settings), after_run_(after_run) {}

  std::optional<Job> next() override {
    while (std::optional<Step> step = queue_.next()) {
      if (step->missing) {
        observer_.source_missing(plan_, *step);
        continue;
      }
      std::string command = step_command(plan_, *step);
      Job job;
      job.id = step->entry;
      job.source = (*plan_.sources)[step->entry];
      job.line = settings_.redirection ? serial_line(*plan_.kind, std::move(command), settings_.display) : command;
      job.fails_unstarted = step->overwrites || !observer_.run_starting(plan_, *step, job.line, queue_.progress());
      running_.push_back({std::move(*step), job.fails_unstarted});
      return job;
    }
    return std::nullopt;
  }

  void ended(JobResult& result) override {
    auto at = std::find_if(running_.begin(), running_.end(), [&](const Run& run) { return run.step.entry == result.id; });
    if (at == running_.end()) return;
    ended_ = std::move(at->step);
    bool ran = !at->unstarted && result.changed_files;
    running_.erase(at);
    queue_.finished(result.id, ran);
    observer_.run_ended(plan_, ended_, result, queue_.progress());
  }

  void passed(const JobResult&) override {
    if (after_run_) after_run_(ended_);
  }

 private:
  PhaseQueue& queue_;
  const PhasePlan& plan_;
  Observer& observer_;
  const PhaseSettings& settings_;
  const AfterRun& after_run_;
  struct Run {
    Step step;
    bool unstarted;
  };
  std::vector<Run> running_;
  Step ended_;  // the step of the job ended last
};

}  // namespace

bool run_phase(const PhasePlan& plan, Runner& runner, Observer& observer, DependencyCache& cache,
               const PhaseSettings& settings, Interrupt& interrupt, const AfterRun& after_run) {
  PhaseQueue queue(plan, cache, settings.largest_first);
  observer.phase_started(plan, queue.progress());
  PhaseWork work(queue, observer, settings, after_run);
  bool failed = run_jobs(work, runner, interrupt, settings.ignore_errors);
  observer.phase_ended(plan, failed);
  return failed;
}
