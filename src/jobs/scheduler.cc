/*
 * Runs the jobs of a phase, as many at once as the runner has room for, and adds up what they came
 * to. run_phase wraps the plan's queue in a PhaseWork and hands it to run_jobs, which draws jobs
 * from next(), starts them and waits. Each result then passes through ended(), the verdict and
 * judged() in that order before the next result is taken, because PhaseWork keeps the step between
 * those calls in its members.
 */
#include "jobs/scheduler.h"

#include <algorithm>
#include <utility>

PhaseEnd run_jobs(Work& work, Runner& runner, Interrupts& interrupts, bool ignore_errors) {
  PhaseEnd phase;
  size_t running = 0;
  auto end = [&](const JobResult& result) {
    note_tool_end(interrupts, result);
    // Taking the output comes before the verdict, since lost output fails a run whose tool exited
    // 0.
    RunEnd run = work.ended(result);
    run.verdict = verdict_of(result, run.output_lost, ignore_errors);
    if (run.verdict == RunVerdict::failed) phase.failed = true;
    if (run.verdict == RunVerdict::ignored) ++phase.ignored;
    if (run.output_lost) phase.output_lost = true;
    work.judged(result, run);
  };
  // A signal that txmake received goes on to the tools running then, once.
  auto pass_on = [&] {
    if (interrupts.unpassed != 0) runner.pass_on(interrupts.unpassed);
    interrupts.unpassed = 0;
  };
  while (true) {
    while (!phase.failed && !note_signals(interrupts) && runner.can_start()) {
      std::optional<Job> job = work.next();
      // No job now need not mean none left: a source held back by a running one can come up after
      // the wait.
      if (!job) break;
      // Ends here without touching running, as the runner never sees it; the loop condition then
      // stops further starts if this counted as a failure.
      if (job->fails_unstarted) {
        JobResult result;
        result.id = job->id;
        result.status = 1;
        result.started = false;
        end(result);
        continue;
      }
      runner.start(std::move(*job));
      ++running;
    }
    if (running == 0) break;
    pass_on();
    std::vector<JobResult> ended = runner.wait(interrupts);
    // A signal that came during the wait goes to the tools still running, before the ended ones
    // are judged.
    pass_on();
    for (const JobResult& result : ended) {
      --running;
      end(result);
    }
  }
  note_signals(interrupts);
  interrupts.unpassed = 0;
  return phase;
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
      // An overwriting compile skips the start event but still gets its end event through
      // judged(); a log that cannot be opened is found only after the start was told.
      if (!run.unstarted) {
        observer_.run_starting(plan_, run.step, job.line, queue_.progress());
        run.unstarted = log_.written_by_txmake() && !log_.ready(run.log_error);
      }
      job.fails_unstarted = run.unstarted;
      if (files_ && !run.unstarted) files_->starting(run.step);
      // Unstarted runs are kept too, because ended() looks up every job by its entry and fetches
      // the log error from here.
      running_.push_back(std::move(run));
      return job;
    }
    return std::nullopt;
  }

  RunEnd ended(const JobResult& result) override {
    RunEnd end;
    auto at = std::find_if(running_.begin(), running_.end(), [&](const Run& run) { return run.step.entry == result.id; });
    if (at == running_.end()) return end;
    ended_ = std::move(at->step);
    ended_unstarted_ = at->unstarted;
    // False after a dry run, so the queue leaves its decisions alone: main.c listed twice is then
    // shown twice.
    ran_ = !at->unstarted && result.changed_files;
    if (at->unstarted) end.log_error = std::move(at->log_error);
    running_.erase(at);
    if (result.captured) take_output(result, end);
    else if (ran_) log_.after_shell_run();
    return end;
  }

  void judged(const JobResult& result, const RunEnd& end) override {
    // Must come before progress() is read, so that the first of three runs to end is told as 1 of
    // 3.
    queue_.finished(result.id, ran_);
    observer_.run_ended(plan_, ended_, result, end, queue_.progress());
    if (files_ && !ended_unstarted_) files_->ended(ended_, result, end.verdict);
  }

 private:
  // A captured run's output into the log (unless -d); output that did not
  // all arrive fails the run.
  void take_output(const JobResult& result, RunEnd& end) {
    if (log_.written_by_txmake()) {
      std::string head(plan_.kind->announcement);
      head.append((*plan_.sources)[result.id]);
      head.push_back('\n');
      if (!log_.write(head, result.out, end.log_error)) end.output_lost = true;
    }
    // Checked even when no log is written, so a broken capture counts under -d as well.
    if (result.out.failed || result.err.failed) end.output_lost = true;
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
  bool ended_unstarted_ = false, ran_ = false;
};

}  // namespace

PhaseEnd run_phase(const PhasePlan& plan, Runner& runner, Observer& observer, DependencyCache& cache,
                   const PhaseSettings& settings, ToolLog& log, Interrupts& interrupts, RunFiles* files) {
  PhaseQueue queue(plan, cache, settings.largest_first);
  observer.phase_started(plan, queue.progress());
  PhaseWork work(queue, observer, log, files);
  PhaseEnd end = run_jobs(work, runner, interrupts, settings.ignore_errors);
  // A failed close marks output as lost but leaves failed as the loop set it; it comes before
  // phase_ended so that the observer sees it.
  if (!log.close(end.log_error)) end.output_lost = true;
  observer.phase_ended(plan, end);
  return end;
}
