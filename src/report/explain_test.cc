/*
 * Sets up a source, its object and sometimes headers, a dependency file and a build record, then
 * compares the verdict of judge_freshness with the expected reason. Most cases also check the
 * sentence that explain() or explain_kept() makes of it. The first test works with real files and
 * times in whole seconds; the later ones that judge use a MemoryDisk, where nanoseconds, change
 * times and the number of files hashed can be controlled. A cache goes through begin_phase before
 * it serves a judgement.
 */
#include "report/explain.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "memory_disk.h"
#include "test_files.h"

namespace {

// The decision and its reason, as --explain words it.
TEST(JudgeFreshness, DecidesAndSaysWhy) {
  // One row is one set of files. The times are whole seconds on a common scale, so only their
  // differences matter: 10 against 3 is the "newer by 7 s" row.
  struct Case {
    const char* entry;
    int source_time;
    const char* object;  // nullptr: no object
    int object_time;
    const char* depfile;  // nullptr: none
    bool force;
    Reason reason;
    const char* why;
  } cases[] = {
      {"main.c", 0, "main.o", 5, nullptr, false, Reason::none, ""},  // five seconds newer
      {"main.c", 10, "main.o", 10, nullptr, false, Reason::object_not_newer, "main.c and main.o are from the same second"},
      {"main.c", 10, "main.o", 3, nullptr, false, Reason::object_not_newer, "main.c is newer than main.o by 7 s"},
      {"main.c", 0, nullptr, 0, nullptr, false, Reason::no_object, "main.o does not exist"},
      {"main.c", 0, "main.o", 5, nullptr, true, Reason::forced, "-f"},
      {"main.c ", 0, "main.o", 2, nullptr, false, Reason::none, ""},  // trailing blank: still main.o
      {"src.old/main.c", 0, "src.o", 4, nullptr, false, Reason::none, ""},  // dot in the folder
      {"src.old/main.c", 0, "src.o", 4, "", false, Reason::depfile_empty, "src.d is empty"},
      {"main.c", 0, "main.o", 5, "main.o: main.c\n", false, Reason::none, ""},
      {"main.c", 0, "main.o", 5, "main.o: main.c gone.h\n", false, Reason::prerequisite_missing,
       "gone.h, named in main.d, does not exist"},
      {"main.c", 0, "main.o", 5, "main.o: main.c new.h\n", false, Reason::prerequisite_not_older,
       "new.h, named in main.d, is newer than main.o by 4 s"},
      {"main.c", 0, "main.o", 5, "main.o main.c\n", false, Reason::depfile_malformed, "main.d is malformed"},
  };
  for (const Case& c : cases) {
    // A directory for each row, so that an object or dependency file from one row cannot decide
    // the next.
    TempDir dir;
    std::filesystem::create_directories("src.old");
    write_file(c.entry, "int x;\n", c.source_time);
    if (c.object) write_file(c.object, "obj", c.object_time);
    // Swaps the object's last letter for d, as explain() does: src.o gives src.d. The name x.d
    // would serve a row with a dependency file but no object.
    if (c.depfile) write_file(c.object ? std::string(c.object).substr(0, std::string(c.object).size() - 1) + "d" : "x.d", c.depfile);
    // Written for every row, but it counts only where the dependency file names it: 9 s against
    // the object's 5 s gives "newer by 4 s".
    write_file("new.h", "", 9);
    DependencyCache cache;
    begin_phase(cache);
    // Passed in empty; judge_freshness fills in the object's name, which explain() needs
    // afterwards. That is how the row with a trailing blank and the one with a dot in the folder
    // show their derived names.
    std::string object;
    Verdict verdict = judge_freshness(system_disk(), c.entry, system_disk().probe(c.entry), c.force, object, cache);
    EXPECT_EQ(verdict.reason, c.reason) << c.entry << " " << (c.depfile ? c.depfile : "");
    // Every reason except none must mean a rebuild.
    EXPECT_EQ(verdict.rebuild(), c.reason != Reason::none);
    EXPECT_EQ(explain(c.entry, object, verdict), c.why);
  }
}

// An object with a record of its own source (the record's run started at
// 100.5 s, the object written at 101.2 s): judged by the record to the
// nanosecond, where a time with no nanoseconds (a file system of whole
// seconds) may be anywhere in its second.
TEST(JudgeFreshness, ByTheRecordToTheNanosecond) {
  // s is one second in nanoseconds, so start is 100.5 s.
  const long long s = 1000000000LL, start = 100 * s + 500000000;
  // The rows vary the times around the start of the recorded run. A time of exactly 100 s has no
  // nanoseconds and could lie after 100.5 s within its second, so it rebuilds; 100.4 s is
  // certainly earlier and does not.
  struct Case {
    const char* name;
    long long source_time;   // nanoseconds; the record holds it
    long long header_time;   // -1: no dependency file
    // Runs before the record is written, so it can alter the disk, the record or both. An empty
    // function leaves the common setup as it is.
    std::function<void(MemoryDisk&, BuildRecord&)> change;
    Reason reason;
    const char* why;
  } cases[] = {
      {"source and header from before the start", 100 * s + 400000000, 100 * s + 499999999, {}, Reason::none, ""},
      {"whole seconds, an earlier second", 99 * s, 99 * s, {}, Reason::none, ""},
      {"source from the start's second, whole", 100 * s, -1, {}, Reason::source_not_before_build,
       "a.c is not older than the start of a.o's last build"},
      {"source from after the start", 100 * s + 600000000, -1, {}, Reason::source_not_before_build,
       "a.c is not older than the start of a.o's last build"},
      {"header from the start's second, whole", 99 * s, 100 * s, {}, Reason::prerequisite_not_before_build,
       "a.h, named in a.d, is not older than the start of a.o's last build"},
      {"header from the start's second, after it", 99 * s, 100 * s + 500000000, {},
       Reason::prerequisite_not_before_build, "a.h, named in a.d, is not older than the start of a.o's last build"},
      {"header older than the start, newer than the object", 99 * s, 100 * s + 3,
       [&](MemoryDisk& d, BuildRecord& r) {
         // Moves the object to 100 s and 2 ns, on disk and in the record alike, so it does not
         // pass for rewritten. The header, 1 ns younger, is still older than the start at 100.5 s,
         // yet it rebuilds.
         d.touch("a.o", 100, 2);
         r.object_time = 100 * s + 2;
       },
       Reason::prerequisite_not_before_build, "a.h, named in a.d, is not older than the start of a.o's last build"},
      {"the record's times cut to the second (a copy)", 99 * s + 7, 99 * s,
       [&](MemoryDisk& d, BuildRecord&) {
         // The disk now says 99 s and 101 s where the record says 99 s plus 7 ns and 101.2 s.
         // Times without nanoseconds must match a record from the same second.
         d.touch("a.c", 99, 0);
         d.touch("a.o", 101, 0);
       },
       Reason::none, ""},
      {"a dependency file that names itself", 99 * s, 99 * s,
       [](MemoryDisk& d, BuildRecord&) { d.write("a.d", "a.o a.d: a.c a.h a.d\n", 200); }, Reason::none, ""},
      {"pending", 99 * s, -1, [](MemoryDisk&, BuildRecord& r) { r = pending_record(); }, Reason::unfinished,
       "the last build of a.o did not succeed"},
      {"another entry's record: the times judge", 99 * s, -1,
       [](MemoryDisk&, BuildRecord& r) {
         // The altered command would give command_changed if this record were taken for a.c's own,
         // as the next row shows. Since it belongs to b.c, it must have no say.
         r.source_name = source_name_hash("b.c");
         r.command = 1;
       },
       Reason::none, ""},
      {"the same entry spelt otherwise", 99 * s, -1,
       [](MemoryDisk&, BuildRecord& r) { r.command = 1; }, Reason::command_changed, "the command changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk;
    // Splits the time into seconds and the rest: 100.4 s becomes 100 and 400000000.
    disk.write("a.c", "int a;", c.source_time / s, c.source_time % s);
    disk.write("a.o", "object", 101, 200000000);
    if (c.header_time >= 0) {
      disk.write("a.h", "int h;", c.header_time / s, c.header_time % s);
      disk.write("a.d", "a.o: a.c a.h\n", 101, 300000000);
    }
    BuildRecord record;
    record.full = true;
    // Must agree with the rule's command_head below, "txcc " followed by the entry; otherwise each
    // full record of a.c would report a changed command.
    record.command = command_hash_of(CommandHash().add("txcc "), "a.c");
    // Hashed from another spelling than the a.c that is judged. The last row gets command_changed
    // only if both spellings count as the same entry.
    record.source_name = source_name_hash("./a.c");
    record.source_time = c.source_time;
    // Both texts, "int a;" and "object", are 6 bytes long; the sizes here have to follow if the
    // texts change.
    record.source_size = 6;
    record.object_time = 101 * s + 200000000;
    record.object_size = 6;
    record.start = start;
    if (c.change) c.change(disk, record);
    // Without a stored record the times alone would decide, and rows could pass without testing
    // what they name.
    ASSERT_TRUE(write_record(disk, "a.o", record));
    RecordRule rule;
    rule.command_head.add("txcc ");
    DependencyCache cache;
    begin_phase(cache);
    std::string object;
    Verdict verdict = judge_freshness(disk, "a.c", disk.probe("a.c"), false, object, cache, &rule);
    EXPECT_EQ(static_cast<int>(verdict.reason), static_cast<int>(c.reason));
    EXPECT_EQ(explain("a.c", object, verdict), c.why);
  }
}

// The words of a changed command (the plan's record test finds the reason).
TEST(Explain, AChangedCommand) {
  // Only the reason is set: this sentence uses no other field of the verdict, nor the two names.
  Verdict verdict;
  verdict.reason = Reason::command_changed;
  EXPECT_EQ(explain("a.c", "a.o", verdict), "the command changed");
}

}  // namespace

namespace {

// A record with the contents' digests (the run started at 100.5 s): a file
// that may have moved is hashed, and what holds what the object was built
// from keeps it, with the new times noted when refresh asks; what differs
// rebuilds. Nothing is hashed where nothing moved.
TEST(JudgeFreshness, ByTheContents) {
  const long long s = 1000000000LL;
  struct Case {
    const char* name;
    // Unlike in the test above, this runs once the record is stored, so the disk moves away from
    // what the record describes.
    std::function<void(MemoryDisk&)> change;  // after the record
    Reason reason;
    const char* why;       // explain, or the kept line
    // The headers share a single digest in the record, so touching a.h costs 2, for a.h and b.h,
    // while a touched source or object costs 1.
    size_t digests;        // files hashed
  } cases[] = {
      {"nothing moved", [](MemoryDisk&) {}, Reason::none, "", 0},
      {"the source touched", [](MemoryDisk& d) { d.touch("a.c", 200); }, Reason::none,
       "a.c was touched, but holds what a.o was built from", 1},
      {"a header touched", [](MemoryDisk& d) { d.touch("a.h", 200); }, Reason::none,
       "a.h was touched, but holds what a.o was built from", 2},
      {"the object touched", [](MemoryDisk& d) { d.touch("a.o", 300); }, Reason::none,
       "a.o was touched, but holds what its last build wrote", 1},
      {"a header put back in place (its status changed only)", [](MemoryDisk& d) { d.set_change_time("a.h", 200); },
       Reason::none, "", 2},
      {"the source changed, its time and size put back",
       [](MemoryDisk& d) {
         // The new text has the old length of 6 bytes and the old time of 99 s, so neither can
         // give the change away. The later change time calls for hashing, and the digest then
         // differs.
         d.write("a.c", "int b;", 99, 0);
         d.set_change_time("a.c", 200);
       },
       Reason::source_replaced, "a.c is not the file a.o was built from", 1},
      {"a header changed, its time and size put back",
       [](MemoryDisk& d) {
         // The same trick on a header; the reason names the dependency file because the shared
         // digest cannot tell which header differs.
         d.write("a.h", "int g;", 99, 0);
         d.set_change_time("a.h", 200);
       },
       Reason::prerequisites_changed, "the files named in a.d do not hold what a.o was built from", 2},
      {"the object changed, its size put back", [](MemoryDisk& d) { d.write("a.o", "OBJECT", 300); },
       Reason::object_rewritten, "a.o was written after its last build", 1},
      {"a header that cannot be read", [](MemoryDisk& d) {
         d.touch("a.h", 200);
         d.set_readable("a.h", false);
       },
       Reason::prerequisites_changed, "the files named in a.d do not hold what a.o was built from", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk;
    disk.write("a.c", "int a;", 99, 0);
    disk.write("a.h", "int h;", 99, 0);
    disk.write("b.h", "int i;", 99, 0);
    disk.write("a.d", "a.o: a.c a.h b.h\n", 101, 300000000);
    disk.write("a.o", "object", 101, 200000000);
    DependencyCache cache;
    begin_phase(cache);
    BuildRecord record;
    record.full = true;
    record.command = command_hash_of(CommandHash().add("txcc "), "a.c");
    record.source_name = source_name_hash("a.c");
    record.source_time = 99 * s;
    record.source_size = 6;
    record.object_time = 101 * s + 200000000;
    record.object_size = 6;
    record.start = 100 * s + 500000000;
    record.contents = true;
    record.source_change = 99 * s;
    // Identities and digests are read from the disk while it is still untouched, so the record
    // describes exactly the state that the row then alters.
    record.source_identity = disk.probe("a.c").identity;
    record.object_identity = disk.status("a.o")->identity;
    record.source_digest = disk.digest("a.c");
    record.object_digest = disk.digest("a.o");
    std::string_view names[] = {"a.c", "a.h", "b.h"};
    record.prerequisites_digest =
        prerequisites_digest(disk, std::vector<std::string_view>(names, names + 3), "a.c", "a.d", cache);
    ASSERT_TRUE(write_record(disk, "a.o", record));
    c.change(disk);
    // Making the record has hashed files already; only the difference from here on belongs to the
    // judgement.
    size_t before = disk.digests();
    RecordRule rule;
    rule.command_head.add("txcc ");
    // Lets the judgement store the new times in the record, which the second judgement below
    // relies on.
    rule.refresh = true;
    // The cache has already served prerequisites_digest before the change, so the judgement gets a
    // new phase.
    begin_phase(cache);
    std::string object;
    Verdict verdict = judge_freshness(disk, "a.c", disk.probe("a.c"), false, object, cache, &rule);
    EXPECT_EQ(static_cast<int>(verdict.reason), static_cast<int>(c.reason));
    EXPECT_EQ(disk.digests() - before, c.digests);
    if (verdict.rebuild()) {
      EXPECT_EQ(explain("a.c", object, verdict), c.why);
      continue;
    }
    // The entry number 0 is a filler, as explain_kept does not read it.
    KeptSources::Kept kept{0, verdict.touched, verdict.touched_object};
    // Nothing is touched where nothing moved, nor where only a status changed; those rows expect
    // no sentence.
    EXPECT_EQ(verdict.touched.empty() ? "" : explain_kept(object, kept), c.why);
    // The record took the new times: the next judgement hashes nothing.
    before = disk.digests();
    begin_phase(cache);
    verdict = judge_freshness(disk, "a.c", disk.probe("a.c"), false, object, cache, &rule);
    EXPECT_FALSE(verdict.rebuild());
    // A touched header, for instance, cost 2 digests the first time and must cost none now.
    EXPECT_EQ(disk.digests(), before);
    EXPECT_EQ(verdict.touched, "");
  }
}

// Without user attributes there is no record: a touched source is rebuilt
// by the times, as ever.
TEST(JudgeFreshness, WithoutAttributesTheTimesDecide) {
  MemoryDisk disk;
  // A rule is still passed below, but no record can be kept for it to work with.
  disk.keep_no_attributes();
  // The source is 50 s newer than the object, enough to rebuild without reading any contents.
  disk.write("a.c", "int a;", 200);
  disk.write("a.o", "object", 150);
  RecordRule rule;
  DependencyCache cache;
  begin_phase(cache);
  std::string object;
  Verdict verdict = judge_freshness(disk, "a.c", disk.probe("a.c"), false, object, cache, &rule);
  EXPECT_EQ(verdict.reason, Reason::object_not_newer);
  EXPECT_EQ(disk.digests(), 0u);
}

}  // namespace
