#include "plan/phase_queue.h"

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "forwarding_disk.h"

namespace {

// An in-memory disk that counts the statuses and the folder listings it is
// asked for.
class CountingDisk : public ForwardingDisk {
 public:
  CountingDisk() : ForwardingDisk(files) {}
  MemoryDisk files;
  std::atomic<size_t> statuses = 0;  // asked from the probe's threads
  std::atomic<size_t> listings = 0;

  std::optional<FileStatus> status(const char* name) override {
    ++statuses;
    return files.status(name);
  }
  bool list(std::string_view folder, const std::function<void(std::string_view)>& each) override {
    ++listings;
    return files.list(folder, each);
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

  // Two at once: then the starts do ask what they would write (so the count
  // above sees the rule at work), for those two sources only.
  PhaseQueue two(phase.plan, phase.cache, false);
  std::optional<Step> a = two.next(), b = two.next();
  ASSERT_TRUE(a && b);
  EXPECT_GT(phase.disk.statuses.load(), planned);
  EXPECT_LT(phase.disk.statuses.load(), planned + sources.size() / 100);
}

// After each tool, the sources that were fresh are decided again, but the
// folder is listed once in the phase however many tools end: what a tool
// writes is still seen, a dependency file it makes and a header it touches.
TEST(PhaseQueue, DecisionsAfterEachToolKeepTheFolderListing) {
  CountingDisk disk;
  auto write_file = [&](const std::string& name, const std::string& text, int seconds = 0) {
    disk.files.write(name, text, 1700000000 + seconds);
  };
  BuildDescription build;
  for (int i = 0; i < 6; ++i) {
    std::string n = std::to_string(i);
    build.list(kind_compile).append("s" + n + ".c");  // no object: runs
    build.list(kind_compile).append("f" + n + ".c");  // fresh, until a tool says otherwise
    write_file("s" + n + ".c", "");
    write_file("f" + n + ".c", "");
    write_file("f" + n + ".o", "", 10);
  }
  write_file("h.h", "", 0);
  write_file("f1.d", "f1.o: f1.c h.h\n", 10);
  DependencyCache cache;
  PhasePlan plan = plan_phase(compile_kind, build, false, cache, disk);
  ASSERT_EQ(plan.runs, 6u);
  EXPECT_EQ(disk.listings, 1u);
  PhaseQueue queue(plan, cache, false);
  std::vector<std::string> ran;
  while (std::optional<Step> step = queue.next()) {
    std::string source((*plan.sources)[step->entry]);
    ran.push_back(source);
    // The tools: s0's touches the header f1.d names, s1's writes f3's
    // dependency file, naming a header newer than f3.o.
    if (source == "s0.c") disk.files.touch("h.h", 1700000000 + 20);
    if (source == "s1.c") {
      write_file("g.h", "", 30);
      write_file("f3.d", "f3.o: f3.c g.h\n", 10);
    }
    queue.finished(step->entry, true);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"s0.c", "s1.c", "f1.c", "s2.c", "s3.c", "f3.c", "s4.c", "s5.c"}));
  EXPECT_EQ(disk.listings, 1u);
}

}  // namespace
