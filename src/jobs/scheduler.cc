#include "jobs/scheduler.h"

#include <algorithm>
#include <csignal>
#include <optional>

#include "files/names.h"
#include "plan/derived_names.h"

namespace {

// What a run writes, by which another run may not overlap it: its object (so
// its error and dependency file), its intermediate file (compile), and its
// source. Names are compared after lexical normalisation (src//x.o is
// src/x.o), files that exist also by identity (x.c and a link to it).
struct Writes {
  std::vector<std::string> names;
  std::vector<FileIdentity> files;
};

void add_name(Disk& disk, Writes& writes, const std::string& name) {
  writes.names.push_back(normal_name(name));
  if (std::optional<FileStatus> status = disk.status(name.c_str())) writes.files.push_back(status->identity);
}

Writes writes_of(const PhasePlan& plan, const Step& step) {
  Writes writes;
  std::string_view source = (*plan.sources)[step.entry];
  std::string name;
  derived_name_into(name, source, "o");
  add_name(*plan.disk, writes, name);
  if (plan.kind->is_compile) {
    intermediate_name_into(name, source);
    add_name(*plan.disk, writes, name);
  }
  writes.files.push_back(step.identity);
  return writes;
}

bool overlap(const Writes& a, const Writes& b) {
  for (const std::string& x : a.names)
    for (const std::string& y : b.names)
      if (x == y) return true;
  for (const FileIdentity& x : a.files)
    for (const FileIdentity& y : b.files)
      if (x == y) return true;
  return false;
}

struct Running {
  Step step;
  Writes writes;
};

// The order in which sources come up. The plan's steps first (all of them in
// list order, or the runs largest first and then the rest); a source that was
// fresh in the plan comes up in its list place only once a tool has ended
// since, because only then can its decision have changed.
class Walk {
 public:
  Walk(const PhasePlan& plan, bool longest_first) : plan_(plan), taken_(plan.steps.size(), false) {
    if (!longest_first) return;
    for (uint32_t i = 0; i < plan.steps.size(); ++i) {
      if (!plan.steps[i].missing) first_.push_back(i);
    }
    std::stable_sort(first_.begin(), first_.end(),
                     [&](uint32_t a, uint32_t b) { return plan.steps[a].size > plan.steps[b].size; });
  }

  // The next source, as planned (planned true) or as an entry to decide
  // afresh; nullopt at the end.
  struct Next {
    uint32_t entry;
    std::optional<uint32_t> planned;  // index into plan.steps
  };
  std::optional<Next> next(bool tools_ended) {
    if (in_first_ < first_.size()) {
      uint32_t i = first_[in_first_++];
      taken_[i] = true;
      return Next{plan_.steps[i].entry, i};
    }
    const size_t entries = plan_.sources->size();
    while (entry_ < entries) {
      while (step_ < plan_.steps.size() && plan_.steps[step_].entry < entry_) ++step_;
      bool is_step = step_ < plan_.steps.size() && plan_.steps[step_].entry == entry_;
      if (is_step) {
        uint32_t i = static_cast<uint32_t>(step_);
        uint32_t entry = entry_++;
        if (taken_[i]) continue;
        taken_[i] = true;
        return Next{entry, i};
      }
      if (tools_ended) return Next{entry_++, std::nullopt};
      // Fresh, and nothing has changed: on to the next planned step.
      entry_ = step_ < plan_.steps.size() ? plan_.steps[step_].entry : static_cast<uint32_t>(entries);
    }
    return std::nullopt;
  }

 private:
  const PhasePlan& plan_;
  std::vector<uint32_t> first_;
  size_t in_first_ = 0;
  std::vector<bool> taken_;
  uint32_t entry_ = 0;
  size_t step_ = 0;
};

}  // namespace

PhaseOutcome run_phase(PhasePlan& plan, Runner& runner, Observer& observer, DependencyCache& cache,
                       const PhaseSettings& settings, const AfterRun& after_run) {
  PhaseOutcome outcome;
  Progress progress;
  progress.total = plan.runs;
  observer.phase_started(plan, progress);
  Walk walk(plan, settings.largest_first);
  std::vector<Running> running;
  unsigned ended_runs = 0;  // tool runs of this phase that have ended and may have changed files
  std::optional<std::pair<Step, unsigned>> held;  // a run that waits for one that writes the same files
  unsigned cache_after = 0;  // how many runs had ended when the cache learnt what it holds

  auto stop_requested = [&] {
    if (outcome.stop_signal == 0) outcome.stop_signal = runner.stop_signal();
    return outcome.stop_signal != 0;
  };

  while (true) {
    while (!outcome.failed && !stop_requested() && runner.can_start()) {
      Step step;
      unsigned decided_after = 0;
      bool planned_run = false;
      if (held) {
        step = std::move(held->first);
        decided_after = held->second;
        held.reset();
        planned_run = true;
      } else {
        std::optional<Walk::Next> next = walk.next(ended_runs > 0);
        if (!next) break;
        if (next->planned) {
          step = plan.steps[*next->planned];
          planned_run = !step.missing;
        } else {
          decided_after = ~0u;  // decided when the plan was made, as fresh
        }
        if (!next->planned) step.entry = next->entry;
      }
      // Decided before a tool of the phase ended: decide again.
      if (decided_after != ended_runs) {
        // The tools that ended may have written headers and dependency
        // files: what the cache learnt before they ended is stale.
        if (cache_after != ended_runs) {
          begin_phase(cache);
          cache_after = ended_runs;
        }
        bool runs = decide_source(plan, step.entry, cache, step);
        bool now_run = runs && !step.missing;
        if (planned_run && !now_run) --progress.total;
        if (!planned_run && now_run) ++progress.total;
        if (!runs) continue;
        planned_run = now_run;
      }
      if (step.missing) {
        observer.source_missing(plan, step);
        continue;
      }
      Writes writes = writes_of(plan, step);
      bool clash = std::any_of(running.begin(), running.end(),
                               [&](const Running& other) { return overlap(writes, other.writes); });
      if (clash) {
        // It comes up again once a run has ended, and is decided afresh then.
        held.emplace(std::move(step), ended_runs);
        break;
      }
      std::string command = step_command(plan, step);
      std::string line = settings.redirection ? serial_line(*plan.kind, command, settings.display) : command;
      Job job;
      job.id = step.entry;
      job.source = (*plan.sources)[step.entry];
      // A compile that would overwrite another entry's source fails unstarted.
      if (step.overwrites || !observer.run_starting(plan, step, line, progress)) {
        ++progress.finished;
        JobResult result;
        result.id = step.entry;
        result.status = 1;
        observer.run_ended(plan, step, result, progress);
        if (!settings.ignore_errors) outcome.failed = true;
        continue;
      }
      job.line = std::move(line);
      running.push_back({std::move(step), std::move(writes)});
      runner.start(std::move(job));
    }
    if (running.empty()) break;
    int new_signal = 0;
    std::vector<JobResult> ended = runner.wait(new_signal);
    if (new_signal != 0) {
      stop_requested();
      runner.pass_on(new_signal);
    }
    for (JobResult& result : ended) {
      auto at = std::find_if(running.begin(), running.end(),
                             [&](const Running& r) { return r.step.entry == result.id; });
      if (at == running.end()) continue;
      Step step = std::move(at->step);
      running.erase(at);
      if (result.changed_files) ++ended_runs;
      ++progress.finished;
      // A shell killed by SIGINT or SIGQUIT, as by Ctrl-C at its terminal, is
      // an interrupt of the run. An exit status is only an exit status,
      // whatever its number: a shell that exits 130 is a failing tool.
      if ((result.killed_by == SIGINT || result.killed_by == SIGQUIT) && outcome.stop_signal == 0) {
        outcome.stop_signal = result.killed_by;
      }
      observer.run_ended(plan, step, result, progress);
      if (result.stopped && result.status != 0) continue;  // ended by the stop signal passed on
      if (result.status != 0 && !settings.ignore_errors) {
        outcome.failed = true;
        continue;
      }
      if (after_run) after_run(step);
    }
  }
  stop_requested();
  observer.phase_ended(plan, outcome.failed);
  return outcome;
}

JobResult run_alone(Runner& runner, Job job) {
  runner.start(std::move(job));
  while (true) {
    int new_signal = 0;
    std::vector<JobResult> ended = runner.wait(new_signal);
    if (new_signal != 0) runner.pass_on(new_signal);
    if (!ended.empty()) return std::move(ended.front());
  }
}
