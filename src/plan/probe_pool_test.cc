#include "plan/probe_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "plan/plan_stream.h"
#include "plan/phase_queue.h"
#include "plan/plan.h"
#include "forwarding_disk.h"
#include "test_files.h"

namespace {

// Sets TXMAKE_PROBE_THREADS for one scope.
struct ForcedThreads {
  explicit ForcedThreads(const char* value) { setenv("TXMAKE_PROBE_THREADS", value, 1); }
  ~ForcedThreads() { unsetenv("TXMAKE_PROBE_THREADS"); }
};

TEST(ProbePool, ThreadsAreForcedOnlyByAValidNumber) {
  {
    ForcedThreads forced("5");
    EXPECT_EQ(probe_threads(1), 5u);
  }
  for (const char* value : {"", "0", "65", "4x", "-2"}) {
    ForcedThreads forced(value);
    EXPECT_EQ(probe_threads(1), 1u) << value;  // a small phase, as without the variable
  }
  EXPECT_EQ(probe_threads(probe_threshold - 1), 1u);
  unsigned large = probe_threads(probe_threshold);
  EXPECT_GE(large, 1u);
  EXPECT_LE(large, probe_thread_cap);
  EXPECT_LE(probe_threads(probe_large_phase - 1), probe_thread_cap);
  unsigned larger = probe_threads(probe_large_phase);
  EXPECT_GE(larger, large);
  EXPECT_LE(larger, probe_large_cap);
}

// A project with every kind of decision, spread over folders, with headers
// that many dependency files share.
BuildDescription mixed_project() {
  BuildDescription build;
  const char* folders[] = {"", "a/", "b/", "a/deep/"};
  for (int i = 0; i < 16; ++i) write_file("inc/h" + std::to_string(i) + ".h", "", 0);
  write_file("inc/hot.h", "", 20);
  for (int i = 0; i < 96; ++i) {
    std::string stem = std::string(folders[(i / 8) % 4]) + "s" + std::to_string(i);
    std::string source = stem + ".c", object = stem + ".o", depfile = stem + ".d";
    build.list(kind_compile).append(source);
    std::string shared = " inc/h" + std::to_string(i % 16) + ".h inc/h" + std::to_string((i * 7) % 16) + ".h";
    switch (i % 8) {
      case 0: write_file(source, "", 0), write_file(object, "", 10); break;  // fresh
      case 1: write_file(source, "", 0); break;                               // no object
      case 2: write_file(source, "", 10), write_file(object, "", 5); break;  // older object
      case 3: write_file(source, "", 0), write_file(object, "", 10), write_file(depfile, object + ": " + source + shared + "\n"); break;
      case 4: write_file(source, "", 0), write_file(object, "", 10), write_file(depfile, object + ":" + shared + " inc/gone.h\n"); break;
      case 5: write_file(source, "", 0), write_file(object, "", 10), write_file(depfile, object + ":" + shared + " inc/hot.h\n"); break;
      case 6: write_file(source, "", 0), write_file(object, "", 10), write_file(depfile, "no rule here\n"); break;
      case 7: break;  // no source
    }
  }
  return build;
}

struct Planned {
  std::vector<std::string> steps;  // each step in words
  std::set<Reason> reasons;
  size_t runs = 0;
  std::map<std::string, std::string> prerequisites;
  std::map<std::string, std::set<std::string>> folders;
};

Planned plan_of(const BuildDescription& build, bool force, Disk& disk = system_disk()) {
  DependencyCache cache;
  PhasePlan plan = plan_phase(compile_kind, build, force, cache, disk);
  Planned planned;
  planned.runs = plan.runs;
  for (const Step& step : plan.steps) {
    if (!step.missing) planned.reasons.insert(step.why.reason);
    planned.steps.push_back(std::to_string(step.entry) + (step.missing ? " missing" : "") + " " +
                            std::to_string(static_cast<int>(step.why.reason)) + " " + std::to_string(step.why.seconds) +
                            " " + step.why.prerequisite + " " + std::to_string(step.identity.ino) + " " +
                            std::to_string(step.size));
  }
  for (auto& [name, mtime] : cache.prerequisites) planned.prerequisites[name] = mtime ? std::to_string(*mtime) : "-";
  for (auto& [name, folder] : cache.folders) {
    std::set<std::string>& names = planned.folders[name];
    if (!folder.listed) names.insert("(not listed)");
    names.insert(folder.depfiles.begin(), folder.depfiles.end());
  }
  return planned;
}

// The folders a threaded probe leaves listed in the cache are listed as the
// serial probe lists them. A folder that no thread came to list while the
// others were listed is not in the cache at all, as for a probe that never
// met it.
void expect_listings_of(const Planned& threaded, const Planned& serial) {
  for (const auto& [name, names] : threaded.folders) {
    auto at = serial.folders.find(name);
    ASSERT_NE(at, serial.folders.end()) << name;
    EXPECT_EQ(names, at->second) << name;
  }
}

// The threaded plan is the serial one: the same steps in the same order, and
// the same cache for the decisions taken again later in the phase.
TEST(ProbePool, PlanOverThreadsIsTheSerialPlan) {
  TempDir dir;
  BuildDescription build = mixed_project();
  for (bool force : {false, true}) {
    Planned serial;
    {
      ForcedThreads forced("1");
      serial = plan_of(build, force);
    }
    if (!force) {
      // The fixture does what it is for: sources of each kind of decision run.
      std::set<Reason> reasons = {Reason::no_object, Reason::object_not_newer, Reason::prerequisite_missing,
                                  Reason::prerequisite_not_older, Reason::depfile_malformed};
      EXPECT_EQ(serial.reasons, reasons);
      EXPECT_EQ(serial.steps.size(), 72u);  // all but the fresh and the fresh-by-depfile sources
      EXPECT_EQ(serial.runs, 60u);  // and but the missing
      EXPECT_FALSE(serial.prerequisites.empty());
      EXPECT_EQ(serial.prerequisites["inc/gone.h"], "-");
      EXPECT_EQ(serial.folders.size(), 4u);
    }
    for (const char* threads : {"2", "3", "8", "64"}) {
      ForcedThreads forced(threads);
      Planned threaded = plan_of(build, force);
      SCOPED_TRACE(std::string(threads) + " threads" + (force ? ", -f" : ""));
      EXPECT_EQ(threaded.steps, serial.steps);
      EXPECT_EQ(threaded.runs, serial.runs);
      EXPECT_EQ(threaded.prerequisites, serial.prerequisites);
      expect_listings_of(threaded, serial);
    }
  }
}

// A disk that counts, from any thread, the listings asked of it, by folder,
// and the names looked up without a listing. When hold_listings is set, a
// listing waits until a name has been looked up (at most five seconds), so
// that the other threads decide while the folder is being listed.
class ListingCounter final : public ForwardingDisk {
 public:
  ListingCounter() : ForwardingDisk(system_disk()) {}
  bool hold_listings = false;
  std::atomic<size_t> looked_up{0};

  std::map<std::string, int> listings() {
    std::lock_guard<std::mutex> hold(lock_);
    return listings_;
  }
  std::optional<FileStatus> link_status(const char* name) override {
    std::optional<FileStatus> status = ForwardingDisk::link_status(name);
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++looked_up;
    }
    looked_.notify_all();
    return status;
  }
  bool list(std::string_view folder, const std::function<void(std::string_view)>& each) override {
    {
      std::unique_lock<std::mutex> hold(lock_);
      ++listings_[std::string(folder)];
      if (hold_listings) looked_.wait_for(hold, std::chrono::seconds(5), [&] { return looked_up > 0; });
    }
    return ForwardingDisk::list(folder, each);
  }

 private:
  std::mutex lock_;
  std::condition_variable looked_;
  std::map<std::string, int> listings_;
};

// However the folders' sources are spread over the threads' blocks, no
// folder is listed twice in the probe, and every folder the cache keeps was
// listed.
TEST(ProbePool, NoFolderIsListedTwice) {
  TempDir dir;
  BuildDescription build = mixed_project();  // four folders, eight sources of one after another
  for (const char* threads : {"1", "3", "8", "64"}) {
    ForcedThreads forced(threads);
    ListingCounter disk;
    DependencyCache cache;
    plan_phase(compile_kind, build, false, cache, disk);
    std::map<std::string, int> listings = disk.listings();
    for (const auto& [folder, times] : listings) EXPECT_EQ(times, 1) << folder << ", " << threads << " threads";
    EXPECT_EQ(cache.folders.size(), listings.size()) << threads << " threads";
    if (std::string(threads) == "1") {
      EXPECT_EQ(listings.size(), 4u);
    }
  }
}

// While one thread lists a folder, the others look for each dependency file
// by its name, and decide as the serial probe does.
TEST(ProbePool, ThreadsDecideWhileAFolderIsListed) {
  TempDir dir;
  BuildDescription build = mixed_project();
  Planned serial;
  {
    ForcedThreads forced("1");
    serial = plan_of(build, false);
  }
  ForcedThreads forced("2");
  ListingCounter disk;
  disk.hold_listings = true;
  Planned threaded = plan_of(build, false, disk);
  EXPECT_GT(disk.looked_up.load(), 0u);
  EXPECT_EQ(threaded.steps, serial.steps);
  EXPECT_EQ(threaded.runs, serial.runs);
  EXPECT_EQ(threaded.prerequisites, serial.prerequisites);
  expect_listings_of(threaded, serial);
}

// A disk whose probe of one source waits until a step has been taken from
// the plan (at most five seconds), so that the probe is still deciding while
// the plan is read.
class HeldProbe final : public ForwardingDisk {
 public:
  explicit HeldProbe(std::string held) : ForwardingDisk(system_disk()), held_(std::move(held)) {}
  std::atomic<bool> waited_in_vain{false};

  void step_taken() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      taken_ = true;
    }
    taken_cv_.notify_all();
  }
  SourceProbe probe(const char* name) override {
    if (held_ == name) {
      std::unique_lock<std::mutex> hold(lock_);
      if (!taken_cv_.wait_for(hold, std::chrono::seconds(5), [&] { return taken_; })) waited_in_vain = true;
    }
    return ForwardingDisk::probe(name);
  }

 private:
  std::string held_;
  std::mutex lock_;
  std::condition_variable taken_cv_;
  bool taken_ = false;
};

// A plan read as it is made (a dry run's) gives the steps of the plan made
// first, in the same order, and the first of them before the probe has
// ended. A reader that stops early lets the probe give up.
TEST(ProbePool, APlanReadAsItIsMadeIsThePlan) {
  TempDir dir;
  BuildDescription build = mixed_project();
  std::vector<uint32_t> planned;
  {
    ForcedThreads forced("1");
    DependencyCache cache;
    for (const Step& step : plan_phase(compile_kind, build, false, cache, system_disk()).steps) planned.push_back(step.entry);
  }
  for (const char* threads : {"2", "4", "64"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    ForcedThreads forced(threads);
    HeldProbe disk(std::string(build.list(kind_compile)[95]));  // the last source
    DependencyCache cache;
    std::vector<uint32_t> read;
    {
      StreamedPlan streamed(compile_kind, build, false, cache, disk, std::nullopt);
      PhaseQueue queue(streamed.plan(), cache, false);
      while (std::optional<Step> step = queue.next()) {
        read.push_back(step->entry);
        if (!step->missing) queue.finished(step->entry, false);
        disk.step_taken();
      }
      streamed.end();
    }
    EXPECT_EQ(read, planned);
    EXPECT_FALSE(disk.waited_in_vain);

    std::vector<uint32_t> first;
    {
      StreamedPlan streamed(compile_kind, build, false, cache, disk, std::nullopt);
      PhaseQueue queue(streamed.plan(), cache, false);
      if (std::optional<Step> step = queue.next()) first.push_back(step->entry);
      streamed.end();
    }
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], planned[0]);
  }
}

}  // namespace
