/*
 * Hands out a plan's steps one at a time and keeps the totals true while tools change files. walk
 * proposes a candidate, next decides it afresh if a run has ended since its last decision, and
 * starts_now admits it only if its writes overlap no run going on. ended_runs_ ties these
 * together, as the mark by which decisions and cache contents are known to be stale. Nothing here
 * locks, so calls to next and finished must not overlap.
 */
#include "plan/phase_queue.h"

#include <algorithm>

PhaseQueue::PhaseQueue(const PhasePlan& plan, DependencyCache& cache, bool largest_first)
    : plan_(plan), cache_(cache) {
  // Another thread may still be adding steps, so neither their number nor runs may be read here.
  // known_ stays at zero, which makes walk ask for the first block itself.
  if (plan.stream) return;  // read as it is made: in list order, and with no totals
  taken_.assign(plan.steps.size(), false);
  known_ = plan.known_through(0);
  progress_.total = plan.runs;
  if (!largest_first) return;
  for (uint32_t i = 0; i < plan.steps.size(); ++i) {
    // Missing sources start no tool; walk gives them later, in its pass through the list.
    if (!plan.steps[i].missing) first_.push_back(i);
  }
  std::stable_sort(first_.begin(), first_.end(),
                   [&](uint32_t a, uint32_t b) { return expected_run(plan, plan.steps[a]) > expected_run(plan, plan.steps[b]); });
}

std::optional<PhaseQueue::Candidate> PhaseQueue::walk() {
  if (in_first_ < first_.size()) {
    uint32_t i = first_[in_first_++];
    taken_[i] = true;
    return Candidate{plan_.steps[i], true, 0};
  }
  const size_t entries = plan_.sources->size();
  while (entry_ < entries) {
    // decided is an exclusive bound; for a plan still being made, this call waits until the
    // entry's block is in.
    if (entry_ >= known_.decided) {
      known_ = plan_.known_through(entry_);
      if (taken_.size() < known_.steps) taken_.resize(known_.steps, false);
    }
    while (step_ < known_.steps && plan_.steps[step_].entry < entry_) ++step_;
    if (step_ < known_.steps && plan_.steps[step_].entry == entry_) {
      ++entry_;
      if (taken_[step_]) continue;
      taken_[step_] = true;
      const Step& step = plan_.steps[step_];
      return Candidate{step, !step.missing, 0};
    }
    // With steps for entries 0 and 2 only, entry 1 is jumped over while no run has ended;
    // afterwards it is proposed too, and ~0u forces next to decide it.
    if (ended_runs_ > 0) {
      Candidate fresh;
      fresh.step.entry = entry_++;
      fresh.decided_after = ~0u;
      return fresh;
    }
    // Fresh, and nothing has changed: on to the next planned step, or past
    // what is decided so far.
    entry_ = step_ < known_.steps ? plan_.steps[step_].entry : known_.decided;
  }
  return std::nullopt;
}

std::optional<Step> PhaseQueue::next() {
  while (true) {
    std::optional<Candidate> candidate = std::move(held_);
    // A moved-from optional still holds a value, so without the reset the same candidate would
    // come up twice.
    held_.reset();
    if (!candidate) candidate = walk();
    if (!candidate) return std::nullopt;
    Step& step = candidate->step;
    if (candidate->decided_after != ended_runs_) {
      // The tools that ended may have written headers and dependency files:
      // what the cache learnt before they ended is stale.
      if (cache_after_ != ended_runs_) {
        after_tool_ended(cache_);
        cache_after_ = ended_runs_;
      }
      bool runs = decide_source(plan_, step.entry, cache_, step);
      bool now_run = runs && !step.missing;
      // With 2 runs planned, a fresh source that must now run makes 3, and a planned one found
      // fresh or missing brings it back to 2.
      if (candidate->planned_run && !now_run) --progress_.total;
      if (!candidate->planned_run && now_run) ++progress_.total;
      if (!runs) continue;
      // Kept with the candidate in case it is held, so that its next turn does not count it again.
      candidate->planned_run = now_run;
      candidate->decided_after = ended_runs_;
    }
    if (step.missing) return std::move(step);
    if (!starts_now(step)) {
      // It comes up again once a run has finished, decided afresh if that
      // one's tool ran.
      held_ = std::move(candidate);
      return std::nullopt;
    }
    return std::move(step);
  }
}

bool PhaseQueue::starts_now(const Step& step) {
  if (running_ == 0) {
    ungathered_.push_back({step.entry, step.identity});
  } else {
    for (const auto& [entry, identity] : ungathered_) {
      writes_.add(entry, writes_of(*plan_.disk, (*plan_.sources)[entry], plan_.kind->is_compile, identity));
    }
    // From here the earlier run is known through writes_, even if the new one is refused.
    ungathered_.clear();
    Writes writes = writes_of(*plan_.disk, (*plan_.sources)[step.entry], plan_.kind->is_compile, step.identity);
    if (writes_.overlaps(writes)) return false;
    writes_.add(step.entry, std::move(writes));
  }
  ++running_;
  return true;
}

void PhaseQueue::finished(uint32_t entry, bool changed_files) {
  // A run stands in exactly one of the two places, depending on whether another was tried beside
  // it.
  auto at = std::find_if(ungathered_.begin(), ungathered_.end(), [&](const auto& run) { return run.first == entry; });
  if (at != ungathered_.end()) {
    ungathered_.erase(at);
  } else {
    writes_.remove(entry);
  }
  --running_;
  ++progress_.finished;
  if (changed_files) ++ended_runs_;
}
