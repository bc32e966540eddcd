#include "phases/object_records.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include "memory_disk.h"
#include "files/record.h"
#include "forwarding_disk.h"
#include "test_files.h"

namespace {

// The notes the guard would get, kept here.
class KeptNotes final : public InFlightNotes {
 public:
  long long note(std::string_view name, const FileBefore& before) override {
    noted.emplace_back(name);
    stamps.push_back(before);
    return static_cast<long long>(noted.size());
  }
  void drop(long long note) override { dropped.push_back(note); }
  std::vector<std::string> noted;
  std::vector<FileBefore> stamps;
  std::vector<long long> dropped;
};

// A compile phase of a.c on the memory disk, a.o built once before.
struct Phase {
  MemoryDisk disk;
  RunState state;
  BuildDescription build;
  PhasePlan plan;
  KeptNotes notes;
  Step step;

  explicit Phase(bool object = true) {
    state.disk = &disk;
    state.messages.console.out.fd = -1;
    state.messages.console.err.fd = -1;
    build.list(kind_compile).append("a.c");
    build.list(kind_global_compile).append("-g");
    disk.write("a.c", "int a;", 1700000000, 5);
    if (object) disk.write("a.o", "old object", 1700000100, 7);
    DependencyCache cache;
    plan = plan_phase(compile_kind, build, true, cache, disk, RecordUse{});
    step = plan.steps.at(0);
  }
  // The record in its whole form (a short form's whole one is beside it).
  std::string record() {
    std::string text;
    if (disk.attribute("a.o", "user.txmake", text) != AttributeStatus::read) return "(none)";
    if (text.starts_with("txmake 1 q ") && disk.attribute("a.o", "user.txmake.full", text) != AttributeStatus::read) {
      return "(no whole record)";
    }
    return text;
  }
};

JobResult ended(int status, int killed_by = 0, bool interrupted = false) {
  JobResult result;
  result.status = status;
  result.killed_by = killed_by;
  result.interrupt_came = interrupted;
  result.start_seconds = 1;
  result.end_seconds = 1.25;
  return result;
}

// Before its run the object is pending, and the guard has its note; after
// a run that succeeded it has its whole record, the note is dropped.
TEST(ObjectRecords, PendingWhileTheRunGoesOnThenTheRecord) {
  Phase phase;
  ObjectRecords records(phase.state, phase.plan, &phase.notes);
  long long before = record_clock_now();
  records.starting(phase.step);
  long long after = record_clock_now();
  EXPECT_EQ(phase.record(), "txmake 1 pending");
  ASSERT_EQ(phase.notes.noted, std::vector<std::string>{"a.o"});
  EXPECT_TRUE(phase.notes.stamps[0].exists);
  EXPECT_EQ(phase.notes.stamps[0].mtime_ns, time_ns(1700000100, 7));
  phase.disk.write("a.o", "new object", 1700000200, 9);
  records.ended(phase.step, ended(0), RunVerdict::passed);
  EXPECT_EQ(phase.notes.dropped, std::vector<long long>{1});
  std::optional<BuildRecord> made = decode_record(phase.record());
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->full);
  EXPECT_EQ(made->command, CommandHash().add("txcc -g a.c").value);
  EXPECT_EQ(made->source_name, source_name_hash("./a.c"));
  EXPECT_EQ(made->source_time, time_ns(1700000000, 5));
  EXPECT_EQ(made->source_size, 6);
  EXPECT_EQ(made->object_time, time_ns(1700000200, 9));
  EXPECT_EQ(made->object_size, 10);
  EXPECT_EQ(made->run_microseconds, 250000);
  EXPECT_GE(made->start, before);
  EXPECT_LE(made->start, after);
}

// A run that does not succeed leaves an object that the next run compiles:
// deleted when the run changed it, else pending; with -i kept, without a
// record, dated back to its source's time.
TEST(ObjectRecords, NoRunThatFailedLeavesAnObjectThatPassesForBuilt) {
  struct Case {
    const char* name;
    bool attributes;
    bool changes;        // the tool writes a.o
    RunVerdict verdict;
    JobResult result;
    bool object_left;
    const char* record;  // "(none)": none
    long long object_time;
    const char* err;
  } cases[] = {
      {"failed, untouched", true, false, RunVerdict::failed, ended(1), true, "txmake 1 pending", time_ns(1700000100, 7), ""},
      {"failed, half written", true, true, RunVerdict::failed, ended(1), false, "(none)", 0,
       "txmake: deleted a.o, which a failed run changed\n"},
      {"interrupted", true, true, RunVerdict::interrupted, ended(143, 0, true), false, "(none)", 0,
       "txmake: deleted a.o, which an interrupted run changed\n"},
      {"interrupted, untouched", true, false, RunVerdict::interrupted, ended(130, SIGINT), true, "txmake 1 pending",
       time_ns(1700000100, 7), ""},
      {"-i, half written", true, true, RunVerdict::ignored, ended(1), true, "(none)", time_ns(1700000000, 5), ""},
      {"-i, untouched", true, false, RunVerdict::ignored, ended(1), true, "(none)", time_ns(1700000000, 5), ""},
      {"no attributes, failed, untouched", false, false, RunVerdict::failed, ended(1), true, "(none)", time_ns(1700000100, 7), ""},
      {"no attributes, -i, half written", false, true, RunVerdict::ignored, ended(1), true, "(none)", time_ns(1700000000, 5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Phase phase;
    if (!c.attributes) phase.disk.keep_no_attributes();
    ObjectRecords records(phase.state, phase.plan, nullptr);
    records.starting(phase.step);
    if (c.changes) {
      phase.disk.remove("a.o");  // as a tool that writes a new file
      phase.disk.write("a.o", "half", 1700000300);
    }
    records.ended(phase.step, c.result, c.verdict);
    EXPECT_EQ(phase.disk.exists("a.o"), c.object_left);
    EXPECT_EQ(phase.record(), c.record);
    if (c.object_left) {
      MemoryDisk::File object = phase.disk.file("a.o");
      EXPECT_EQ(time_ns(object.mtime, object.mtime_nsec), c.object_time);
    }
    EXPECT_EQ(queued_text(phase.state.messages.console.err), c.err);
  }
}

// A run of a source whose object does not exist yet: nothing to mark before
// it; a half object after a failure that -i ignores is dated back, or else,
// where its time cannot be set, pending.
TEST(ObjectRecords, NewHalfObjectKeptByIgnoringIsDatedBack) {
  Phase phase(false);
  ObjectRecords records(phase.state, phase.plan, &phase.notes);
  records.starting(phase.step);
  EXPECT_FALSE(phase.notes.stamps.at(0).exists);
  EXPECT_FALSE(phase.disk.exists("a.o"));
  phase.disk.write("a.o", "half", 1700000300);
  records.ended(phase.step, ended(2), RunVerdict::ignored);
  EXPECT_EQ(phase.record(), "(none)");
  EXPECT_EQ(phase.disk.file("a.o").mtime, 1700000000);
  struct FixedTimes final : ForwardingDisk {
    using ForwardingDisk::ForwardingDisk;
    bool set_time(const char*, long long) override { return false; }
  } fixed(phase.disk);
  phase.state.disk = &fixed;
  ObjectRecords again(phase.state, phase.plan, nullptr);
  again.starting(phase.step);
  phase.disk.write("a.o", "half again", 1700000400);
  again.ended(phase.step, ended(2), RunVerdict::ignored);
  EXPECT_EQ(phase.record(), "txmake 1 pending");
  EXPECT_EQ(phase.disk.file("a.o").mtime, 1700000400);
}

TEST(CheckErrorFile, DeletesOnlyAnEmptyOne) {
  TempDir dir;
  write_file("empty.err", "");
  write_file("full.err", "line 3: syntax error\n");
  delete_empty_error_file(system_disk(), "empty.c");
  delete_empty_error_file(system_disk(), "full.c");
  delete_empty_error_file(system_disk(), "none.c");
  EXPECT_FALSE(std::filesystem::exists("empty.err"));
  EXPECT_TRUE(std::filesystem::exists("full.err"));
}

}  // namespace
