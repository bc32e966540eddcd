#include "jobs/scheduler.h"

#include <algorithm>
#include <utility>

bool run_jobs(Work& work, Runner& runner, Interrupts& interrupts, bool ignore_errors) {
  bool failed = false;
  size_t running = 0;
  auto end = [&](JobResult& result, bool started) {
    note_tool_end(interrupts, result);
    work.ended(result);
    if (run_interrupted(result)) {
      if (started) work.failed(result);
      return;
    }
    if (result.status != 0 && !ignore_errors) {
      failed = true;
      if (started) work.failed(result);
    } else if (started) {
      work.passed(result);
    }
  };
  // A signal that txmake received goes on to the tools running then, once.
  auto pass_on = [&] {
    if (interrupts.unpassed != 0) runner.pass_on(interrupts.unpassed);
    interrupts.unpassed = 0;
  };
  while (true) {
    while (!failed && !note_signals(interrupts) && runner.can_start()) {
      std::optional<Job> job = work.next();
      if (!job) break;
      if (job->fails_unstarted) {
        JobResult result;
        result.id = job->id;
        result.status = 1;
        result.started = false;
        end(result, false);
        continue;
      }
      runner.start(std::move(*job));
      ++running;
    }
    if (running == 0) break;
    pass_on();
    std::vector<JobResult> ended = runner.wait(interrupts);
    pass_on();
    for (JobResult& result : ended) {
      --running;
      end(result, true);
    }
  }
  note_signals(interrupts);
  interrupts.unpassed = 0;
  return failed;
}

namespace {

// A phase's queue as the loop's work: the line of each step, the tool log,
// and the observer told of every event once its result is final.
class PhaseWork : public Work {
 public:
  PhaseWork(PhaseQueue& queue, Observer& observer, ToolLog& log, RunFiles* files)
      : queue_(queue), plan_(queue.plan()), observer_(observer), log_(log), files_(files) {}

  std::optional<Job> next() override {
    while (std::optional<Step> step = queue_.next()) {
      if (step->missing) {
        observer_.source_missing(plan_, *step);
        continue;
      }
      Job job;
      job.id = step->entry;
      job.source = (*plan_.sources)[step->entry];
      job.line = log_.line(step_command(plan_, *step));
      Run run{std::move(*step), false, {}};
      // A compile that would overwrite another entry's source fails
      // unstarted, and so does a run whose log cannot be opened.
      run.unstarted = run.step.overwrites.has_value();
      if (!run.unstarted) {
        observer_.run_starting(plan_, run.step, job.line, queue_.progress());
        run.unstarted = log_.written_by_txmake() && !log_.ready(run.log_error);
      }
      job.fails_unstarted = run.unstarted;
      if (files_ && !run.unstarted) files_->starting(run.step);
      running_.push_back(std::move(run));
      return job;
    }
    return std::nullopt;
  }

  void ended(JobResult& result) override {
    auto at = std::find_if(running_.begin(), running_.end(), [&](const Run& run) { return run.step.entry == result.id; });
    if (at == running_.end()) return;
    ended_ = std::move(at->step);
    bool ran = !at->unstarted && result.changed_files;
    if (at->unstarted) result.log_error = std::move(at->log_error);
    running_.erase(at);
    if (result.captured) take_output(result);
    else if (ran) log_.after_shell_run();
    queue_.finished(result.id, ran);
    observer_.run_ended(plan_, ended_, result, queue_.progress());
  }

  void passed(const JobResult& result) override {
    if (files_) files_->passed(ended_, result);
  }

  void failed(const JobResult& result) override {
    if (files_) files_->failed(ended_, result);
  }

 private:
  // A captured run's output into the log (unless -d); output that did not
  // all arrive fails the run.
  void take_output(JobResult& result) {
    if (log_.written_by_txmake()) {
      std::string head(plan_.kind->announcement);
      head.append((*plan_.sources)[result.id]);
      head.push_back('\n');
      if (!log_.write(head, result.out, result.log_error)) result.output_cut = true;
    }
    if (result.out.failed || result.err.failed) result.output_cut = true;
    if (result.output_cut && result.status == 0) result.status = 1;
  }

  PhaseQueue& queue_;
  const PhasePlan& plan_;
  Observer& observer_;
  ToolLog& log_;
  RunFiles* files_;
  struct Run {
    Step step;
    bool unstarted;
    std::string log_error;
  };
  std::vector<Run> running_;
  Step ended_;  // the step of the job ended last
};

}  // namespace

bool run_phase(const PhasePlan& plan, Runner& runner, Observer& observer, DependencyCache& cache,
               const PhaseSettings& settings, ToolLog& log, Interrupts& interrupts, RunFiles* files) {
  PhaseQueue queue(plan, cache, settings.largest_first);
  observer.phase_started(plan, queue.progress());
  PhaseWork work(queue, observer, log, files);
  PhaseEnd end;
  end.failed = run_jobs(work, runner, interrupts, settings.ignore_errors);
  log.close(end.log_error);
  observer.phase_ended(plan, end);
  return end.failed;
}
