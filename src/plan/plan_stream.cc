#include "plan/plan_stream.h"

#include <system_error>

#include "plan/probe_pool.h"

StreamedPlan::StreamedPlan(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache,
                           Disk& disk, std::optional<RecordUse> records)
    : plan_(begin_plan(kind, build, force, cache, disk, records)), cache_(cache) {
  unsigned threads = probe_threads(plan_.sources->size());
  if (threads > 1) {
    probe_.emplace(plan_, threads);
    ended_.assign(probe_->found.size(), false);
    plan_.steps.reserve(plan_.sources->size());  // never moved while it is read
    plan_.stream = std::make_shared<StepStream>();
    try {
      prober_ = std::thread([this] {
        try {
          probe_->run(plan_, [this](size_t block) { block_ended(block); }, give_up_);
        } catch (...) {
          failure_ = std::current_exception();
        }
        StepStream& stream = *plan_.stream;
        {
          std::lock_guard<std::mutex> hold(stream.lock);
          stream.done = true;
        }
        stream.more.notify_all();
      });
      return;
    } catch (const std::system_error&) {  // no thread to be had: the plan is made first
      probe_.reset();
      plan_.stream.reset();
    }
  }
  make_plan(plan_, cache_);
}

// The blocks' steps go into the plan in block order as soon as every block
// before them is decided, and the waiting reader is woken.
void StreamedPlan::block_ended(size_t block) {
  StepStream& stream = *plan_.stream;
  {
    std::lock_guard<std::mutex> hold(stream.lock);
    ended_[block] = true;
    std::vector<std::vector<Step>>& found = probe_->found;
    for (; next_ < found.size() && ended_[next_]; ++next_) {
      for (Step& step : found[next_]) {
        if (!step.missing) ++plan_.runs;
        plan_.steps.push_back(std::move(step));
      }
      std::vector<Step>().swap(found[next_]);
      stream.decided = static_cast<uint32_t>(std::min((next_ + 1) * probe_->block_size, plan_.sources->size()));
      stream.steps = plan_.steps.size();
    }
  }
  stream.more.notify_all();
}

void StreamedPlan::stop() {
  if (!prober_.joinable()) return;
  give_up_ = true;  // what the reader did not read, nothing will
  prober_.join();
  plan_.stream.reset();
  probe_->merge_into(cache_);
}

void StreamedPlan::end() {
  stop();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

StreamedPlan::~StreamedPlan() { stop(); }
