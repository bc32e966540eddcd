/*
 * Decides which sources of a phase need a step, and what command each step runs. begin_plan sets
 * up what the decisions read; make_plan then takes every entry through decide, either in this
 * thread or in blocks through BlockProbe, and both ways leave the steps in list order.
 * decide_source uses the same decide for one entry later in the phase, so both follow one rule.
 * Once all steps are there, the recorded durations give a rate that expected_run applies to steps
 * without one.
 */
#include "plan/plan.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "plan/probe_pool.h"
#include "process/processors.h"

// The values go by position, in the order of PhaseKind's fields; the true is is_compile, which
// makes decide look for a source that the run would overwrite.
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

// With "txcc", "-O" and "a.c" this gives "txcc -O a.c". An empty source leaves the head "txcc -O
// ", which begin_plan and command_hash hash before the source's name.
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
  // Callers reuse one step for many entries and move from it, so nothing of the last entry may
  // remain.
  step = Step{};
  step.entry = entry;
  if (!probe.exists) {
    step.missing = true;
    return true;
  }
  step.identity = probe.identity;
  step.size = probe.size;
  if (probe.mtime) step.source_time = time_ns(*probe.mtime, probe.mtime_nsec);
  step.source_change = probe.change_time;
  const RecordRule* records = plan.records ? &*plan.records : nullptr;
  Verdict verdict = judge_freshness(*plan.disk, (*plan.sources)[entry], probe, plan.force, object, cache, records);
  if (!verdict.rebuild()) {
    if (plan.kept && !verdict.touched.empty()) {
      // Probe threads may note sources at the same time, hence the lock; the notes then come in no
      // fixed order.
      std::lock_guard<std::mutex> hold(plan.kept->lock);
      plan.kept->kept.push_back({entry, std::move(verdict.touched), verdict.touched_object});
    }
    return false;
  }
  step.recorded_run = verdict.recorded_run;
  // Only the Why part is kept, so recorded_run had to be taken over separately.
  step.why = std::move(verdict);
  // The verdict may bring no duration; when durations are wanted, the record of the object that
  // judge_freshness named is read here. If that fails, recorded_run stays -1 and expected_run goes
  // by size.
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

}  // namespace

BlockProbe::BlockProbe(const PhasePlan& plan, unsigned threads) : threads(threads), caches(threads) {
  size_t count = plan.sources->size();
  // About four blocks a thread: whoever is free takes the next. A folder is
  // listed once for all the threads, wherever its sources stand in the list.
  block_size = count / (size_t{threads} * 4);
  // For example, 1000 sources on 4 threads give blocks of 1000 / 16 = 62, so 17 blocks, the last
  // with 8 sources. Fewer than 16 sources would give 0, and the division below needs at least 1.
  if (block_size == 0) block_size = 1;
  found.resize((count + block_size - 1) / block_size);
  for (DependencyCache& own : caches) {
    own.sources = count;
    // The caches point into this object, so it must stay where it is while they are in use.
    own.shared = &listings;
  }
}

void BlockProbe::run(const PhasePlan& plan, const std::function<void(size_t block)>& ended,
                     const std::atomic<bool>& give_up) {
  run_blocks(plan.sources->size(), block_size, threads, [&](unsigned thread, size_t first, size_t end) {
    // Each block has its own vector, so the threads add steps without a lock.
    std::vector<Step>& steps = found[first / block_size];
    std::string object;
    Step step;
    for (size_t entry = first; entry < end && !give_up.load(std::memory_order_relaxed); ++entry) {
      if (decide(plan, static_cast<uint32_t>(entry), caches[thread], object, step)) steps.push_back(std::move(step));
    }
    // Also called when give_up cut the block short, so the call alone does not prove that every
    // entry was decided.
    if (ended) ended(first / block_size);
  });
}

// Takes no lock: the threads must have ended. The merges move entries out of the threads' caches.
void BlockProbe::merge_into(DependencyCache& cache) {
  for (DependencyCache& own : caches) {
    settle_listings(own);
    cache.prerequisites.merge(own.prerequisites);  // a name already there stays as it is
    cache.folders.merge(own.folders);
  }
}

namespace {

// What the recorded runs tell of the others.
void weigh_runs(PhasePlan& plan) {
  double micros = 0, bytes = 0;
  for (const Step& step : plan.steps) {
    if (step.missing || step.recorded_run < 0) continue;
    ++plan.recorded_runs;
    micros += static_cast<double>(step.recorded_run);
    bytes += static_cast<double>(step.size);
  }
  // Total time over total bytes, so large sources weigh more: 2000000 microseconds for 4000 bytes
  // and 1000000 for 2000 give 500 a byte. Empty sources alone give 0, not a division by zero.
  if (micros > 0) plan.micros_per_byte = bytes > 0 ? micros / bytes : 0;
}

}  // namespace

StepsKnown PhasePlan::known_through(uint32_t entry) const {
  if (!stream) return {steps.size(), static_cast<uint32_t>(sources->size())};
  std::unique_lock<std::mutex> hold(stream->lock);
  // done also ends the wait when the probe gave up; every entry then counts as known, so that no
  // reader waits again. Both numbers are read under the lock and thus belong together.
  stream->more.wait(hold, [&] { return stream->done || stream->decided > entry; });
  return {stream->steps, stream->done ? static_cast<uint32_t>(sources->size()) : stream->decided};
}

PhasePlan begin_plan(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache,
                     Disk& disk, std::optional<RecordUse> records) {
  PhasePlan plan;
  // The plan keeps pointers to the disk, kind and build, which must outlive it.
  plan.disk = &disk;
  plan.kind = &kind;
  plan.sources = &build.list(kind.sources);
  plan.build = &build;
  plan.options = first_entry(build.list(kind.options));
  plan.force = force;
  if (records) {
    RecordRule rule;
    rule.command_head.add(tool_command(kind.tool, plan.options, ""));
    rule.durations = records->durations;
    rule.refresh = records->refresh;
    plan.records = rule;
    plan.kept = records->kept;
  }
  // Files may have changed since the last phase, so what the cache learnt then must not decide
  // this one.
  begin_phase(cache);
  cache.sources = plan.sources->size();
  return plan;
}

void make_plan(PhasePlan& plan, DependencyCache& cache) {
  if (unsigned threads = probe_threads(plan.sources->size()); threads > 1) {
    // The blocks' steps, taken in block order, are the steps in list order;
    // the threads' caches are then merged into cache, which thus holds what
    // one pass in list order would have put there (on files that did not
    // change meanwhile), for the decisions taken again later in the phase.
    BlockProbe probe(plan, threads);
    probe.run(plan, {}, std::atomic<bool>{false});
    size_t total = 0;
    for (const std::vector<Step>& steps : probe.found) total += steps.size();
    plan.steps.reserve(total);
    for (std::vector<Step>& steps : probe.found) {
      for (Step& step : steps) {
        if (!step.missing) ++plan.runs;
        plan.steps.push_back(std::move(step));
      }
      // Frees the block's memory at once, rather than keeping all blocks beside the growing plan.
      std::vector<Step>().swap(steps);
    }
    probe.merge_into(cache);
  } else {
    std::string object;
    Step step;
    for (uint32_t entry = 0; entry < plan.sources->size(); ++entry) {
      if (!decide(plan, entry, cache, object, step)) continue;
      if (!step.missing) ++plan.runs;
      plan.steps.push_back(std::move(step));
    }
  }
  weigh_runs(plan);
}

PhasePlan plan_phase(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache,
                     Disk& disk, std::optional<RecordUse> records) {
  PhasePlan plan = begin_plan(kind, build, force, cache, disk, records);
  make_plan(plan, cache);
  return plan;
}

bool decide_source(const PhasePlan& plan, uint32_t entry, DependencyCache& cache, Step& step) {
  std::string object;
  return decide(plan, entry, cache, object, step);
}

double expected_run(const PhasePlan& plan, const Step& step) {
  if (step.recorded_run >= 0) return static_cast<double>(step.recorded_run);
  double size = static_cast<double>(step.size);
  // At 500 microseconds a byte, 300 bytes give 150000. Without a rate the result is in bytes, fit
  // for comparing steps but not as a time.
  return plan.micros_per_byte > 0 ? size * plan.micros_per_byte : size;
}

uint64_t command_hash(const PhasePlan& plan, std::string_view source) {
  // The head must be built as in begin_plan, or unchanged commands would look changed when records
  // are judged.
  return command_hash_of(CommandHash().add(tool_command(plan.kind->tool, plan.options, "")), source);
}

std::string step_command(const PhasePlan& plan, const Step& step) {
  if (!plan.kind->command.empty()) return std::string(plan.kind->command);
  return tool_command(plan.kind->tool, plan.options, (*plan.sources)[step.entry]);
}
