#include "plan/plan.h"

#include <gtest/gtest.h>

#include "memory_disk.h"
#include "files/record.h"
#include "forwarding_disk.h"
#include "plan/phase_queue.h"

#include <cstring>
#include <functional>

namespace {

// The files of one test, on an in-memory disk: no real file, no clock.
MemoryDisk* files = nullptr;
struct Files {
  MemoryDisk disk;
  Files() { files = &disk; }
  ~Files() { files = nullptr; }
};

// Writes a file at a fixed base time plus seconds.
void write_file(const std::string& name, const std::string& text, int seconds = 0) {
  files->write(name, text, 1700000000 + seconds);
}

TEST(ToolCommand, JoinsToolOptionsAndSource) {
  struct Case {
    const char* tool;
    const char* options;
    const char* source;
    const char* line;
  } cases[] = {
      {"txcc", "", "main.c", "txcc main.c"},
      {"txcc", "-g -ddebug   ", "main.c", "txcc -g -ddebug    main.c"},
      {"txasm", "-v", "src/boot.s ", "txasm -v src/boot.s "},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_command(c.tool, c.options, c.source), c.line);
}

// The plan holds the sources that are not fresh, in list order, with their
// reasons; a fresh one is left out, a missing one is marked.
TEST(PlanPhase, HoldsEverySourceThatIsNotFresh) {
  Files dir;
  write_file("fresh.c", "", 0);
  write_file("fresh.o", "", 5);
  write_file("stale.c", "1234", 9);
  write_file("stale.o", "", 5);
  write_file("new.c", "12", 0);
  BuildDescription build;
  for (const char* entry : {"fresh.c", "stale.c", "gone.c", "new.c"}) build.list(kind_compile).append(entry);
  build.list(kind_global_compile).append("-g");
  DependencyCache cache;
  PhasePlan plan = plan_phase(compile_kind, build, false, cache, *files);
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.runs, 2u);
  EXPECT_EQ(plan.steps[0].entry, 1u);
  EXPECT_EQ(plan.steps[0].why.reason, Reason::object_not_newer);
  EXPECT_EQ(plan.steps[0].size, 4);
  EXPECT_TRUE(plan.steps[1].missing);
  EXPECT_EQ(plan.steps[2].why.reason, Reason::no_object);
  EXPECT_EQ(step_command(plan, plan.steps[0]), "txcc -g stale.c");
  EXPECT_EQ(plan_phase(compile_kind, build, true, cache, *files).runs, 3u) << "-f: every existing source";
}


// A disk that counts the folder listings asked of it.
class CountingDisk final : public ForwardingDisk {
 public:
  explicit CountingDisk(Disk& disk) : ForwardingDisk(disk) {}
  size_t listings = 0;
  std::string large_folder;  // a folder whose size is that of a large one
  std::optional<FileStatus> status(const char* name) override {
    std::optional<FileStatus> status = ForwardingDisk::status(name);
    if (status && std::string_view(name) == large_folder) status->size = 4 << 20;  // some 130,000 entries
    return status;
  }
  bool list(std::string_view folder, const std::function<void(std::string_view)>& each) override {
    ++listings;
    return ForwardingDisk::list(folder, each);
  }
};

// In a large folder the dependency files are looked for one by one, as long
// as that costs less than listing it; what they say still counts.
TEST(PlanPhase, ALargeFolderIsNotListedForAFewSources) {
  Files dir;
  CountingDisk disk(*files);
  disk.large_folder = "big";
  BuildDescription build;
  for (int i = 0; i < 200; ++i) {
    std::string n = "big/f" + std::to_string(i);
    build.list(kind_compile).append(n + ".c");
    write_file(n + ".c", "");
    write_file(n + ".o", "", 10);
  }
  write_file("big/f7.d", "big/f7.o: big/f7.c big/h.h\n", 10);
  write_file("big/h.h", "", 20);
  DependencyCache cache;
  PhasePlan plan = plan_phase(compile_kind, build, false, cache, disk);
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0].entry, 7u);
  EXPECT_EQ(plan.steps[0].why.reason, Reason::prerequisite_not_older);
  EXPECT_EQ(disk.listings, 0u);
  disk.large_folder.clear();  // a small one is listed once
  plan = plan_phase(compile_kind, build, false, cache, disk);
  EXPECT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(disk.listings, 1u);
}

}  // namespace

namespace {

// The build record, read wherever the object has one: a matching one keeps
// an object of the same second; a changed command, a rewritten object or a
// replaced source rebuild, whatever the times say; without one (or on a disk
// without attributes) the times decide.
TEST(PlanPhase, BuildRecordsDecideWhereTheyAreRead) {
  struct Case {
    const char* name;
    std::function<void(MemoryDisk&)> change;  // after a.o got its record
    Reason reason;
  };
  const time_t base = 1700000000;
  const Case cases[] = {
      {"matching, same second", [](MemoryDisk&) {}, Reason::none},
      {"rewritten, same second", [&](MemoryDisk& d) { d.write("a.o", "rewritten", base); },
       Reason::object_rewritten},
      {"newer object, rewritten", [&](MemoryDisk& d) { d.touch("a.o", base + 10); }, Reason::object_rewritten},
      {"no record, same second", [](MemoryDisk& d) { d.remove_attribute("a.o", "user.txmake"); },
       Reason::object_not_newer},
      {"source put back older",
       [&](MemoryDisk& d) {
         d.write("a.c", "old", base - 1000);
         d.set_change_time("a.c", base + 100);
       }, Reason::source_replaced},
      {"source put back, no attributes",
       [&](MemoryDisk& d) {
         d.write("a.c", "old", base - 1000);
         d.set_change_time("a.c", base + 100);
         d.keep_no_attributes();
       }, Reason::none},
      {"same second, no attributes", [](MemoryDisk& d) { d.keep_no_attributes(); }, Reason::object_not_newer},
      {"same second, record unreadable", [](MemoryDisk& d) { d.fail_attributes("a.o"); },
       Reason::object_not_newer},
      {"same second, record of a newer format",
       [](MemoryDisk& d) { d.set_attribute("a.o", "user.txmake", "txmake 2 0123456789abcdef 1 2 3 4 5"); },
       Reason::object_not_newer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files dir;
    write_file("a.c", "int a;", 0);
    write_file("a.o", "object", 0);  // the same second as its source
    BuildDescription build;
    build.list(kind_compile).append("a.c");
    build.list(kind_global_compile).append("-g");
    DependencyCache cache;
    RecordUse use;
    PhasePlan plan = plan_phase(compile_kind, build, false, cache, *files, use);
    BuildRecord record;
    record.command = command_hash(plan, "a.c");
    record.source_time = time_ns(1700000000, 0);
    record.source_size = 6;
    record.object_time = time_ns(1700000000, 0);
    record.object_size = 6;
    ASSERT_TRUE(write_record(*files, "a.o", record));
    c.change(*files);
    plan = plan_phase(compile_kind, build, false, cache, *files, use);
    Reason got = plan.steps.empty() ? Reason::none : plan.steps[0].why.reason;
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.reason));
  }
  // A changed command, with an object newer than its source and than every
  // makefile.
  Files dir;
  write_file("a.c", "int a;", 0);
  write_file("a.o", "object", 5);
  BuildDescription build;
  build.list(kind_compile).append("a.c");
  build.list(kind_global_compile).append("-g");
  DependencyCache cache;
  RecordUse use;
  BuildRecord record;
  record.command = CommandHash().add("txcc -O a.c").value;
  record.source_time = time_ns(1700000000, 0);
  record.source_size = 6;
  record.object_time = time_ns(1700000005, 0);
  record.object_size = 6;
  ASSERT_TRUE(write_record(*files, "a.o", record));
  PhasePlan plan = plan_phase(compile_kind, build, false, cache, *files, use);
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0].why.reason, Reason::command_changed);
}

}  // namespace

namespace {

// Under -jN the longest runs start first: by the duration their records
// hold, and a run without one by its source's size at the recorded runs'
// rate.
TEST(PlanPhase, LongestRecordedRunsComeFirst) {
  Files dir;
  struct Source {
    const char* name;
    size_t size;
    long long recorded;  // microseconds; -1: no record
  } sources[] = {{"big.c", 100, 1000}, {"small.c", 10, 50000}, {"plain.c", 50, -1}, {"tiny.c", 1, -1}};
  BuildDescription build;
  for (const Source& s : sources) {
    build.list(kind_compile).append(s.name);
    write_file(s.name, std::string(s.size, 'x'), 10);
    std::string object = std::string(s.name, std::strlen(s.name) - 1) + "o";
    write_file(object, "o", 5);  // older: every source runs
    if (s.recorded < 0) continue;
    BuildRecord record;
    record.run_microseconds = s.recorded;
    ASSERT_TRUE(write_record(*files, object.c_str(), record));
  }
  DependencyCache cache;
  RecordUse use;
  use.durations = true;
  PhasePlan plan = plan_phase(compile_kind, build, false, cache, *files, use);
  ASSERT_EQ(plan.runs, 4u);
  EXPECT_EQ(plan.recorded_runs, 2u);
  EXPECT_DOUBLE_EQ(plan.micros_per_byte, 51000.0 / 110);
  PhaseQueue queue(plan, cache, true);
  std::vector<std::string> order;
  while (std::optional<Step> step = queue.next()) {
    order.emplace_back((*plan.sources)[step->entry]);
    queue.finished(step->entry, false);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"small.c", "plain.c", "big.c", "tiny.c"}));
}

}  // namespace
