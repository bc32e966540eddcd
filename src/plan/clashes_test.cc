/*
 * Tests the detection of entries and runs that write the same files. The shared object tests turn
 * each result into short text such as "a.o: c0 a0" and compare that, both for known answers and
 * between thread counts. The overwritten source tests use real files with hard and symbolic links,
 * since identities decide there. The last test keeps its files in a MemoryDisk and takes
 * RunningWrites through adding, overlapping and removing runs, where each step builds on the
 * counts left by the one before.
 */
#include "plan/clashes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "memory_disk.h"
#include "test_files.h"

namespace {

// The lists keep the order given here, so the numbers in the expected texts are positions in these
// vectors.
BuildDescription build_of(const std::vector<std::string>& compile, const std::vector<std::string>& assemble) {
  BuildDescription build;
  for (const std::string& entry : compile) build.list(kind_compile).append(entry);
  for (const std::string& entry : assemble) build.list(kind_assemble).append(entry);
  return build;
}

// Each group as "object: c0 c1 a0" (c: compile entry, a: assemble entry).
std::vector<std::string> groups_text(const BuildDescription& build) {
  // Calls shared_objects with its default of 0 threads, so the number of threads is chosen from
  // the number of entries.
  std::vector<std::string> texts;
  for (const SharedObject& group : shared_objects(build)) {
    std::string text = group.object + ":";
    for (const SourceRef& ref : group.entries) {
      text += ref.kind == kind_compile ? " c" : " a";
      text += std::to_string(ref.entry);
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(SharedObjects, GroupsByTheNameUpToTheFirstDot) {
  struct Case {
    const char* name;
    std::vector<std::string> compile, assemble;
    std::vector<std::string> groups;
  };
  // Groups are made when their second entry comes up. In the last case x.cc at place 2 completes x
  // before y.s at place 3 completes y, so y first shows that the groups are sorted afterwards. In
  // the case with a.c three times, c2 repeats c0 and goes, while a0 is in the other list and
  // stays. A leading ./ or ../ does not count as the first dot, but the dot in v1.2 does.
  const Case cases[] = {
      {"distinct names", {"a.c", "b.c", "sub/a.c"}, {"c.s"}, {}},
      {"sources named from another folder", {"../lua-src/lapi.c", "../lua-src/lcode.c", "../lua-src/lctype.c"}, {},
       {}},
      {"a dot in a folder's name after ../", {"../v1.2/a.c", "../v1.2/b.c"}, {}, {"../v1.o: c0 c1"}},
      {"a folder with a dot", {"src.old/a.c", "main.c", "src.old/b.c"}, {}, {"src.o: c0 c2"}},
      {"a compile and an assemble entry", {"src/sum8.c"}, {"src/sum8.s"}, {"src/sum8.o: c0 a0"}},
      {"the same text under both lists", {"boot.s"}, {"boot.s"}, {"boot.o: c0 a0"}},
      {"a name without a dot", {"main", "main.c"}, {}, {"main.o: c0 c1"}},
      {"suffixes that differ", {"util.c", "util.cpp"}, {}, {"util.o: c0 c1"}},
      {"the same entry twice is no clash", {"a.c", "b.c", "a.c"}, {"a.c"}, {"a.o: c0 a0"}},
      {"the same entry twice alone", {"a.c", "a.c"}, {}, {}},
      {"repeated slashes are one", {"src//a.c", "src/a.c"}, {"src/a.s"}, {"src//a.o: c0 a0"}},
      {"./ is passed over", {"./a.c", "./b.c"}, {}, {}},
      {"./a.c and a.s make one a.o", {"./a.c"}, {"a.s"}, {"./a.o: c0 a0"}},
      {"./a.c and a.c are one source", {"./a.c", "a.c"}, {}, {}},
      {"groups in the order of their first entries", {"y.c", "x.c", "x.cc"}, {"y.s"}, {"y.o: c0 a0", "x.o: c1 c2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(groups_text(build_of(c.compile, c.assemble)), c.groups) << c.name;
  }
}

TEST(SharedObjects, OneLargeGroupStaysLinear) {
  // Every entry in one folder with a dot, many listed twice: one group,
  // each text once, in list order.
  std::vector<std::string> compile;
  // Each of the 10000 names comes twice, at i and at i + 10000.
  for (int i = 0; i < 20000; ++i) compile.push_back("v1.2/f" + std::to_string(i % 10000) + ".c");
  std::vector<SharedObject> groups = shared_objects(build_of(compile, {}));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].object, "v1.o");
  ASSERT_EQ(groups[0].entries.size(), 10000u);
  // The last entry is 9999 and not 19999, as the first place of a repeated text is the one kept.
  EXPECT_EQ(groups[0].entries.back().entry, 9999u);
}

// Takes groups already made, so that the caller can choose the number of threads.
std::vector<std::string> groups_text(const std::vector<SharedObject>& groups) {
  std::vector<std::string> texts;
  for (const SharedObject& group : groups) {
    std::string text = group.object + ":";
    for (const SourceRef& ref : group.entries) text += (ref.kind == kind_compile ? " c" : " a") + std::to_string(ref.entry);
    texts.push_back(text);
  }
  return texts;
}

TEST(SharedObjects, ThreadsGiveTheAnswerOfOne) {
  // Names that need normalising, in blocks of one entry up to blocks of
  // many, each thread with its own share of them.
  std::vector<std::string> mixed, mixed_assemble;
  // The three folder spellings all become src/d once normalised, and only the middle one is normal
  // already. Two compile entries would share a stem only 7700 places apart (7 times 1100), so with
  // 3000 of them the groups come from the assemble list: i = 0 gives ./src//d0/f0.cc and
  // src/d0/f0.s, which make one object.
  for (int i = 0; i < 3000; ++i) {
    std::string folder = i % 3 == 0 ? "./src//d" : i % 3 == 1 ? "src/d" : "src/./d";
    mixed.push_back(folder + std::to_string(i % 7) + "/f" + std::to_string(i % 1100) + (i % 5 ? ".c" : ".cc"));
    if (i % 4 == 0) mixed_assemble.push_back("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i % 1300) + ".s");
  }
  struct Case {
    const char* name;
    std::vector<std::string> compile, assemble;
  };
  // The short lists reach the smallest blocks: one entry over 2 threads gives 1 / 8 = 0, raised to
  // 1, and no entries give no blocks. With only assemble entries place 0 is already an assemble
  // entry, and a.s, ./a.s and a.S leave the group a0 a3.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one entry", {"a.c"}, {}},
      {"only assemble entries", {}, {"a.s", "./a.s", "b.s", "a.S"}},
      {"spellings of one name", {"./a.c", "a.c", "src//b.c", "src/b.cc", "../x/b.c"}, {"src/b.s", "a.s"}},
      {"folders with dots", {"src.old/a.c", "main.c", "src.old/b.c", "../v1.2/a.c", "../v1.2/b.c"}, {"main.s"}},
      {"thousands, normalised and not", mixed, mixed_assemble},
  };
  for (const Case& c : cases) {
    BuildDescription build = build_of(c.compile, c.assemble);
    std::vector<std::string> one = groups_text(shared_objects(build, 1));
    // The 3750 mixed entries fall into blocks of 468 with 2 threads and of 117 with 8, so the same
    // entry lands in different blocks and maps.
    for (unsigned threads : {2u, 3u, 8u, 16u}) {
      EXPECT_EQ(groups_text(shared_objects(build, threads)), one) << c.name << ", " << threads << " threads";
    }
  }
  // Without any group the comparisons above would hold for empty answers too.
  EXPECT_FALSE(groups_text(shared_objects(build_of(mixed, mixed_assemble), 1)).empty());
}

// stat follows symbolic links, so a link gives the identity of the file it leads to.
FileIdentity identity(const std::filesystem::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

TEST(OverwrittenSource, FindsAnotherEntrysSourceAsTheIntermediateFile) {
  TempDir dir;
  write_file("sum8.c", "int x;\n");
  write_file("sum8.s", "; hand-written\n");
  write_file("boot.s", "; boot\n");
  write_file("main.c", "int main;\n");
  write_file("main.s", "; kept by -k\n");
  write_file("new.c", "int n;\n");
  write_file("hand.s", "; linked as link.s\n");
  std::filesystem::create_hard_link("hand.s", "link.s");
  write_file("link.c", "int l;\n");
  write_file("soft.c", "int s;\n");
  // soft.s leads to sum8.s, so a compile of soft.c would write into the source sum8.s.
  std::filesystem::create_symlink("sum8.s", "soft.s");
  struct Case {
    const char* name;
    std::vector<std::string> compile, assemble;
    uint32_t entry;
    std::optional<SourceRef> overwrites;
  };
  // The cases without a result end at different points. boot.s is its own intermediate file, so
  // the search stops before the lists are looked at, though the assemble list names it too. new.s
  // is listed but does not exist, so there is nothing to overwrite. main.s exists but no entry
  // names it, so the whole index is searched in vain.
  const Case cases[] = {
      {"an assemble entry", {"sum8.c"}, {"sum8.s"}, 0, SourceRef{kind_assemble, 0}},
      {"spelt otherwise", {"sum8.c"}, {"boot.s", "./sum8.s"}, 0, SourceRef{kind_assemble, 1}},
      {"a compile entry", {"boot.s", "sum8.c", "sum8.s"}, {}, 1, SourceRef{kind_compile, 2}},
      {"its own intermediate file", {"boot.s"}, {"boot.s"}, 0, std::nullopt},
      {"a kept intermediate file that is no source", {"main.c"}, {"boot.s"}, 0, std::nullopt},
      {"no intermediate file yet", {"new.c"}, {"new.s"}, 0, std::nullopt},
      {"a hard link to a source", {"link.c"}, {"hand.s"}, 0, SourceRef{kind_assemble, 0}},
      {"a symbolic link to a source", {"soft.c"}, {"sum8.s"}, 0, SourceRef{kind_assemble, 0}},
  };
  for (const Case& c : cases) {
    BuildDescription build = build_of(c.compile, c.assemble);
    // A new index for each case, as its entry numbers hold for one build only.
    SourceIndex index;
    std::optional<SourceRef> found =
        overwritten_source(system_disk(), build, c.entry, identity(build.list(kind_compile).c_str(c.entry)), index);
    EXPECT_EQ(found, c.overwrites) << c.name;
  }
}

TEST(OverwrittenSource, StatsTheSourcesOnlyWhenTheIntermediateFileExists) {
  TempDir dir;
  write_file("a.c", "");
  write_file("b.c", "");
  write_file("b.s", "");
  BuildDescription build = build_of({"a.c", "b.c"}, {"x.s"});
  SourceIndex index;
  // a.s does not exist, so the answer comes before any source is looked at.
  EXPECT_EQ(overwritten_source(system_disk(), build, 0, identity("a.c"), index), std::nullopt);
  EXPECT_FALSE(index.gathered);
  // b.s exists and is not b.c itself, so the sources are gathered; none of them is b.s, and x.s is
  // not there at all.
  EXPECT_EQ(overwritten_source(system_disk(), build, 1, identity("b.c"), index), std::nullopt);
  EXPECT_TRUE(index.gathered);
}

}  // namespace

namespace {

// The same-files rule: names compared when normal, existing files by
// identity, and a name shared by two runs still taken after one of them.
TEST(RunningWrites, NamesAndFilesOfTheRunsGoingOn) {
  MemoryDisk disk;
  disk.write("x/a.c", "", 0);
  disk.write("x/a.o", "", 0);
  disk.make_link("link.o", "x/a.o");
  disk.write("b.c", "", 0);
  FileIdentity a = disk.probe("x/a.c").identity, b = disk.probe("b.c").identity;
  RunningWrites running;
  EXPECT_FALSE(running.overlaps(writes_of(disk, "x/a.c", true, a)));
  // x/a.o exists and is recorded by name and identity; x/a.s does not exist yet and is recorded by
  // name only. The later checks depend on this.
  running.add(0, writes_of(disk, "x/a.c", true, a));
  struct Case {
    const char* source;
    bool compile;
    bool overlaps;
  } cases[] = {
      {"x/a.c", true, true},
      {"x//a.c", false, true},   // the names compared when normal
      {"x/a.cpp", false, true},  // the same object x/a.o
      {"x/a.s.c", false, true},  // the same object too
      {"link.c", false, true},   // its object is x/a.o under another name
      {"b.c", true, false},
      {"y/a.c", false, false},
  };
  for (const Case& c : cases) {
    // Only b.c gets its real identity. The others get an empty one, so an overlap has to come from
    // the name or the file of what they write, not from the source.
    FileIdentity identity = std::string_view(c.source) == "b.c" ? b : FileIdentity{};
    EXPECT_EQ(running.overlaps(writes_of(disk, c.source, c.compile, identity)), c.overlaps) << c.source;
  }
  // The compile's intermediate file is written too: x/a.s, under any name
  // of the file.
  disk.write("x/a.s", "", 0);
  RunningWrites compiling;
  // Now that x/a.s exists its identity is recorded as well. s.c makes s.o, which clashes with
  // nothing, so the overlap is found through the source, which is a link to x/a.s.
  compiling.add(0, writes_of(disk, "x/a.c", true, a));
  disk.make_link("s.c", "x/a.s");
  EXPECT_TRUE(compiling.overlaps(writes_of(disk, "s.c", false, disk.probe("s.c").identity)));
  EXPECT_FALSE(running.overlaps(writes_of(disk, "s.c", false, disk.probe("s.c").identity)))
      << "written only once x/a.s existed when the run started";

  // Run 1 shares the object x/a.o and the source with run 0, so their counts go to 2. Removing run
  // 0 brings them back to 1, which still blocks, and removing run 1 brings them to 0 and drops
  // them.
  running.add(1, writes_of(disk, "x//a.c", false, a));
  running.remove(0);
  EXPECT_TRUE(running.overlaps(writes_of(disk, "x/a.c", false, a))) << "run 1 still writes x/a.o";
  running.remove(1);
  running.remove(7);  // not there: nothing
  EXPECT_FALSE(running.overlaps(writes_of(disk, "x/a.c", false, a)));
}

}  // namespace
