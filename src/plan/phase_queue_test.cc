#include "plan/phase_queue.h"

#include <atomic>

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "forwarding_disk.h"

namespace {

// An in-memory disk that counts the statuses it is asked for.
class CountingDisk : public ForwardingDisk {
 public:
  CountingDisk() : ForwardingDisk(files) {}
  MemoryDisk files;
  std::atomic<size_t> statuses = 0;  // asked from the probe's threads

  std::optional<FileStatus> status(const char* name) override {
    ++statuses;
    return files.status(name);
  }
};

struct Phase {
  CountingDisk disk;
  BuildDescription build;
  DependencyCache cache;
  PhasePlan plan;

  explicit Phase(const std::vector<std::string>& sources) {
    for (const std::string& source : sources) build.list(kind_compile).append(source);
  }
  void make_plan() { plan = plan_phase(compile_kind, build, false, cache, disk); }
  std::string source(const Step& step) const { return std::string((*plan.sources)[step.entry]); }
};

using Lines = std::vector<std::string>;

// Takes every source the queue gives, finishing each at once (its tool
// writing nothing); missing ones are marked.
Lines drain(Phase& phase, PhaseQueue& queue) {
  Lines order;
  while (std::optional<Step> step = queue.next()) {
    order.push_back(step->missing ? "missing " + phase.source(*step) : phase.source(*step));
    if (!step->missing) queue.finished(step->entry, false);
  }
  return order;
}

TEST(PhaseQueue, ListOrderOrLargestFirst) {
  for (bool largest_first : {false, true}) {
    Phase phase({"a.c", "big.c", "gone.c", "fresh.c", "mid.c"});
    phase.disk.files.write("a.c", "1", 10);
    phase.disk.files.write("big.c", "12345", 10);
    phase.disk.files.write("mid.c", "123", 10);
    phase.disk.files.write("fresh.c", "", 10);
    phase.disk.files.write("fresh.o", "", 20);
    phase.make_plan();
    PhaseQueue queue(phase.plan, phase.cache, largest_first);
    EXPECT_EQ(queue.progress().total, 3u);
    Lines expected = largest_first ? Lines{"big.c", "mid.c", "a.c", "missing gone.c"}
                                   : Lines{"a.c", "big.c", "missing gone.c", "mid.c"};
    EXPECT_EQ(drain(phase, queue), expected) << largest_first;
    EXPECT_EQ(queue.progress().finished, 3u);
    EXPECT_EQ(queue.progress().total, 3u);
  }
}

// A source that would write what a run going on writes is held: nothing
// comes up until a run finishes, then it comes first.
TEST(PhaseQueue, HeldUntilTheRunThatWritesTheSameFilesFinished) {
  Phase phase({"a.c", "a.cpp", "b.c"});
  for (const char* source : {"a.c", "a.cpp", "b.c"}) phase.disk.files.write(source, "", 10);
  phase.make_plan();
  PhaseQueue queue(phase.plan, phase.cache, false);
  std::optional<Step> first = queue.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(phase.source(*first), "a.c");
  EXPECT_FALSE(queue.next()) << "a.cpp makes a.o too";
  EXPECT_FALSE(queue.next()) << "still held";
  queue.finished(first->entry, false);
  std::optional<Step> second = queue.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(phase.source(*second), "a.cpp");
  std::optional<Step> third = queue.next();
  ASSERT_TRUE(third);
  EXPECT_EQ(phase.source(*third), "b.c") << "nothing shared with a.cpp";
  EXPECT_FALSE(queue.next());
}

// After a tool ran, every source still to come is decided afresh, also those
// that were fresh in the plan, and the totals follow.
TEST(PhaseQueue, DecidedAfreshOnceAToolRan) {
  Phase phase({"a.c", "b.c", "c.c"});
  for (const char* source : {"a.c", "b.c", "c.c"}) phase.disk.files.write(source, "", 10);
  phase.disk.files.write("b.o", "", 20);  // fresh in the plan
  phase.make_plan();
  PhaseQueue queue(phase.plan, phase.cache, false);
  EXPECT_EQ(queue.progress().total, 2u);
  std::optional<Step> a = queue.next();
  ASSERT_TRUE(a);
  // a's tool makes b.c newer than its object, and c.o newer than c.c.
  phase.disk.files.touch("b.c", 30);
  phase.disk.files.write("c.o", "", 40);
  queue.finished(a->entry, true);
  std::optional<Step> b = queue.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(phase.source(*b), "b.c");
  queue.finished(b->entry, true);
  EXPECT_FALSE(queue.next()) << "c.c is fresh now";
  EXPECT_EQ(queue.progress().finished, 2u);
  EXPECT_EQ(queue.progress().total, 2u) << "b.c came in, c.c went out";
}

// Runs one at a time (a dry run, the serial mode) cannot overlap: the queue
// asks the disk nothing for the same-files rule, however many sources.
TEST(PhaseQueue, OneAtATimeAsksTheDiskNothingMore) {
  Lines sources;
  for (int i = 0; i < 2000; ++i) sources.push_back("s" + std::to_string(i) + ".c");
  Phase phase(sources);
  for (const std::string& source : sources) phase.disk.files.write(source, "", 10);
  phase.make_plan();
  size_t planned = phase.disk.statuses.load();
  PhaseQueue queue(phase.plan, phase.cache, false);
  EXPECT_EQ(drain(phase, queue).size(), sources.size());
  EXPECT_EQ(phase.disk.statuses.load(), planned);

  // Two at once: each start asks for its two names (object, intermediate
  // file), and the first's are gathered once the second comes.
  PhaseQueue two(phase.plan, phase.cache, false);
  std::optional<Step> a = two.next(), b = two.next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(phase.disk.statuses.load(), planned + 4);
}

}  // namespace
