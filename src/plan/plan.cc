#include "plan/plan.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "plan/probe_pool.h"

const PhaseKind compile_kind = {
    kind_compile,
    kind_global_compile,
    "compile",
    "txcc",
    "txmakecomp.log",
    "compile: ",
    "Could not compile file. Please check errors, global options and compiler paths.\n",
    true,
    "",
};

const PhaseKind assemble_kind = {
    kind_assemble,
    kind_global_assemble,
    "assemble",
    "txasm",
    "txmakeasm.log",
    "assemble: ",
    "Could not assemble file. Please check errors, global options and assembler paths.\n",
    false,
    "",
};

std::string tool_command(std::string_view tool, std::string_view options, std::string_view source) {
  std::string line;
  line.reserve(tool.size() + options.size() + source.size() + 24);
  line.append(tool);
  line.push_back(' ');
  if (!options.empty()) {
    line.append(options);
    line.push_back(' ');
  }
  line.append(source);
  return line;
}

namespace {

// The decision on one source, with the object's name in object.
bool decide(const PhasePlan& plan, uint32_t entry, DependencyCache& cache, std::string& object, Step& step) {
  SourceProbe probe = plan.disk->probe(plan.sources->c_str(entry));
  step = Step{};
  step.entry = entry;
  if (!probe.exists) {
    step.missing = true;
    return true;
  }
  step.identity = probe.identity;
  step.size = probe.size;
  if (probe.mtime) step.source_time = time_ns(*probe.mtime, probe.mtime_nsec);
  const RecordRule* records = plan.records ? &*plan.records : nullptr;
  step.why = judge_freshness(*plan.disk, (*plan.sources)[entry], probe, plan.force, object, cache, records);
  if (!step.why.rebuild()) return false;
  step.recorded_run = step.why.recorded_run;
  if (records && records->durations && step.recorded_run < 0 && step.why.reason != Reason::no_object) {
    if (std::optional<BuildRecord> record = read_record(*plan.disk, object.c_str())) {
      step.recorded_run = record->run_microseconds;
    }
  }
  if (plan.kind->is_compile && plan.build) {
    step.overwrites = overwritten_source(*plan.disk, *plan.build, entry, step.identity, plan.source_index);
  }
  return true;
}

// Hands a plan being made to alongside, on this thread: the blocks' steps
// go into the plan in block order as soon as every block before them is
// decided, and the waiting reader is woken.
class StepFeed {
 public:
  StepFeed(PhasePlan& plan, std::vector<std::vector<Step>>& found, size_t block_size)
      : plan_(plan), found_(found), block_size_(block_size), ended_(found.size(), false) {
    plan.steps.reserve(plan.sources->size());  // never moved while it is read
    plan.stream = std::make_shared<StepStream>();
  }

  void block_ended(size_t block) {
    StepStream& stream = *plan_.stream;
    {
      std::lock_guard<std::mutex> hold(stream.lock);
      ended_[block] = true;
      for (; next_ < found_.size() && ended_[next_]; ++next_) {
        for (Step& step : found_[next_]) {
          if (!step.missing) ++plan_.runs;
          plan_.steps.push_back(std::move(step));
        }
        std::vector<Step>().swap(found_[next_]);
        stream.decided = static_cast<uint32_t>(std::min((next_ + 1) * block_size_, plan_.sources->size()));
        stream.steps = plan_.steps.size();
      }
    }
    stream.more.notify_all();
  }

  void all_ended() {
    StepStream& stream = *plan_.stream;
    {
      std::lock_guard<std::mutex> hold(stream.lock);
      stream.done = true;
    }
    stream.more.notify_all();
  }

 private:
  PhasePlan& plan_;
  std::vector<std::vector<Step>>& found_;
  size_t block_size_;
  std::vector<bool> ended_;
  size_t next_ = 0;
};

// The sources in blocks over several threads, each with a cache of its own.
// The blocks' steps, taken in block order, are the steps in list order; the
// threads' caches are then merged into cache, which thus holds what one pass
// in list order would have put there (on files that did not change meanwhile),
// for the decisions taken again later in the phase. True when the plan was
// handed to alongside while it was being made.
bool plan_over_threads(PhasePlan& plan, unsigned threads, DependencyCache& cache,
                       const std::function<void(const PhasePlan&)>& alongside) {
  size_t count = plan.sources->size();
  // About four blocks a thread: whoever is free takes the next. A folder is
  // listed once for all the threads, wherever its sources stand in the list.
  size_t block_size = count / (size_t{threads} * 4);
  if (block_size == 0) block_size = 1;
  std::vector<std::vector<Step>> found((count + block_size - 1) / block_size);
  std::vector<DependencyCache> caches(threads);
  SharedListings listings;
  for (DependencyCache& own : caches) {
    own.sources = count;
    own.shared = &listings;
  }
  std::optional<StepFeed> feed;
  if (alongside) feed.emplace(plan, found, block_size);
  std::atomic<bool> give_up{false};
  auto probe = [&] {
    run_blocks(count, block_size, threads, [&](unsigned thread, size_t first, size_t end) {
      std::vector<Step>& steps = found[first / block_size];
      std::string object;
      Step step;
      for (size_t entry = first; entry < end && !give_up.load(std::memory_order_relaxed); ++entry) {
        if (decide(plan, static_cast<uint32_t>(entry), caches[thread], object, step)) steps.push_back(std::move(step));
      }
      if (feed) feed->block_ended(first / block_size);
    });
  };
  std::exception_ptr failure;
  std::thread prober;
  if (feed) {
    try {
      prober = std::thread([&] {
        try {
          probe();
        } catch (...) {
          failure = std::current_exception();
        }
        feed->all_ended();
      });
    } catch (const std::system_error&) {  // no thread to be had: the plan is made first
      feed.reset();
      plan.steps.clear();
      plan.stream.reset();
    }
  }
  if (feed) {
    try {
      alongside(plan);
    } catch (...) {
      give_up = true;
      prober.join();
      plan.stream.reset();
      throw;
    }
    give_up = true;  // what alongside did not read, nothing will
    prober.join();
    plan.stream.reset();
    if (failure) std::rethrow_exception(failure);
  } else {
    probe();
    size_t total = 0;
    for (const std::vector<Step>& steps : found) total += steps.size();
    plan.steps.reserve(total);
    for (std::vector<Step>& steps : found) {
      for (Step& step : steps) {
        if (!step.missing) ++plan.runs;
        plan.steps.push_back(std::move(step));
      }
      std::vector<Step>().swap(steps);
    }
  }
  for (DependencyCache& own : caches) {
    settle_listings(own);
    cache.prerequisites.merge(own.prerequisites);  // a name already there stays as it is
    cache.folders.merge(own.folders);
  }
  return feed.has_value();
}

// What the recorded runs tell of the others.
void weigh_runs(PhasePlan& plan) {
  double micros = 0, bytes = 0;
  for (const Step& step : plan.steps) {
    if (step.missing || step.recorded_run < 0) continue;
    ++plan.recorded_runs;
    micros += static_cast<double>(step.recorded_run);
    bytes += static_cast<double>(step.size);
  }
  if (micros > 0) plan.micros_per_byte = bytes > 0 ? micros / bytes : 0;
}

}  // namespace

StepsKnown PhasePlan::known_through(uint32_t entry) const {
  if (!stream) return {steps.size(), static_cast<uint32_t>(sources->size())};
  std::unique_lock<std::mutex> hold(stream->lock);
  stream->more.wait(hold, [&] { return stream->done || stream->decided > entry; });
  return {stream->steps, stream->done ? static_cast<uint32_t>(sources->size()) : stream->decided};
}

PhasePlan plan_phase(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache,
                     Disk& disk, std::optional<RecordUse> records,
                     const std::function<void(const PhasePlan&)>& alongside) {
  PhasePlan plan;
  plan.disk = &disk;
  plan.kind = &kind;
  plan.sources = &build.list(kind.sources);
  plan.build = &build;
  plan.options = first_entry(build.list(kind.options));
  plan.force = force;
  if (records) {
    RecordRule rule;
    rule.command_head.add(tool_command(kind.tool, plan.options, ""));
    rule.newest_makefile = records->newest_makefile;
    rule.durations = records->durations;
    plan.records = rule;
  }
  begin_phase(cache);
  cache.sources = plan.sources->size();
  if (unsigned threads = probe_threads(plan.sources->size()); threads > 1) {
    bool handed = plan_over_threads(plan, threads, cache, alongside);
    weigh_runs(plan);
    if (alongside && !handed) alongside(plan);
    return plan;
  }
  std::string object;
  Step step;
  for (uint32_t entry = 0; entry < plan.sources->size(); ++entry) {
    if (!decide(plan, entry, cache, object, step)) continue;
    if (!step.missing) ++plan.runs;
    plan.steps.push_back(std::move(step));
  }
  weigh_runs(plan);
  if (alongside) alongside(plan);
  return plan;
}

bool decide_source(const PhasePlan& plan, uint32_t entry, DependencyCache& cache, Step& step) {
  std::string object;
  return decide(plan, entry, cache, object, step);
}

double expected_run(const PhasePlan& plan, const Step& step) {
  if (step.recorded_run >= 0) return static_cast<double>(step.recorded_run);
  double size = static_cast<double>(step.size);
  return plan.micros_per_byte > 0 ? size * plan.micros_per_byte : size;
}

uint64_t command_hash(const PhasePlan& plan, std::string_view source) {
  return CommandHash().add(tool_command(plan.kind->tool, plan.options, source)).value;
}

std::string step_command(const PhasePlan& plan, const Step& step) {
  if (!plan.kind->command.empty()) return std::string(plan.kind->command);
  return tool_command(plan.kind->tool, plan.options, (*plan.sources)[step.entry]);
}
