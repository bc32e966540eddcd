// The build record judged by contents, end to end with the host toolchain
// over a project shaped as Lua's interpreter (33 sources, shared headers, the
// compiler's dependency files): what moves a file's times but not its bytes
// compiles nothing; what changes its bytes compiles its includers, whatever
// its times say.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <sys/xattr.h>
#include <vector>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// In alphabetical order, which the rows rely on: `rewritten` lists names in the order of a map's
// keys, and `all_sources` and `includers_of_opcodes` list them in the order of this array.
const char* const sources[] = {
    "lapi",    "lauxlib", "lbaselib", "lcode",   "lcorolib", "lctype",  "ldblib", "ldebug",  "ldo",
    "ldump",   "lfunc",   "lgc",      "linit",   "liolib",   "llex",    "lmathlib", "lmem",  "loadlib",
    "lobject", "lopcodes", "loslib",  "lparser", "lstate",   "lstring", "lstrlib", "ltable", "ltablib",
    "ltm",     "lua",     "lundump",  "lutf8lib", "lvm",     "lzio"};

// The ones that also include lopcodes.h.
bool uses_opcodes(const std::string& name) {
  // Decides both which sources get the #include and which ones a change to lopcodes.h is expected
  // to compile, so the two can't drift apart.
  return name == "lcode" || name == "ldebug" || name == "lopcodes" || name == "lparser" || name == "lvm" ||
         name == "ldump";
}

// Each source includes lobject.h, so a change there reaches all of them. The bodies differ by the
// length of the name: lvm gives `return 3;`, the text that one of the rows edits.
std::string source_text(const std::string& name) {
  std::string text = "#include \"lobject.h\"\n";
  if (uses_opcodes(name)) text += "#include \"lopcodes.h\"\n";
  // Exits with 0 only when lua.o and lapi.o were compiled with the same LUA_VERSION_NUM, so
  // running the program also checks that its objects fit together.
  if (name == "lua") return text + "int main(void) { return lua_version() == LUA_VERSION_NUM ? 0 : 1; }\n";
  if (name == "lapi") return text + "int lua_version(void) { return LUA_VERSION_NUM; }\n";
  return text + "int " + name + "_part(void) { return " + std::to_string(name.size()) + "; }\n";
}

const std::string lobject_h = "#define LUA_VERSION_NUM 504\nint lua_version(void);\n";
const std::string lopcodes_h = "enum OpCode { OP_MOVE, OP_LOADI };\n";
// lopcodes.h as the working tree has it, not yet committed: what a stash
// takes away and gives back.
const std::string lopcodes_worked = lopcodes_h + "enum { OP_EXTRA };\n";

// One makefile for the whole program: every source under [compile], its object under [link], and
// lua as the output.
std::string makefile() {
  std::string text = "[globalcompile]\n-o2\n[compile]\n";
  std::string objects;
  for (const char* name : sources) {
    text += std::string(name) + ".c\n";
    objects += std::string(name) + ".o\n";
  }
  return text + "[link]\n" + objects + "[output]\nlua\n";
}

// Tells one writing of a file from the next. The inode is there for a file replaced by a new one,
// the time in nanoseconds for one written in place.
struct Stamp {
  ino_t ino = 0;
  long long mtime = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& path) {
  struct stat st {};
  // A file that can't be read gets the zero stamp: an object that vanishes between two looks
  // counts as rewritten, one absent from both does not.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

std::map<std::string, Stamp> objects_of(const Sandbox& box) {
  std::map<std::string, Stamp> stamps;
  for (const char* name : sources) stamps[name] = stamp_of(box.work / (std::string(name) + ".o"));
  return stamps;
}

// The sources whose objects were written again between two looks.
std::vector<std::string> rewritten(const std::map<std::string, Stamp>& before,
                                   const std::map<std::string, Stamp>& after) {
  std::vector<std::string> names;
  // Both maps come from `objects_of` and so have the same keys; `at` would throw on a name missing
  // from the first.
  for (const auto& [name, stamp] : after) {
    if (!(stamp == before.at(name))) names.push_back(name);
  }
  return names;
}

// Sets a file's times to now as the kernel tells it, as touch does.
void touch(const fs::path& path) {
  // With UTIME_NOW the seconds field is ignored. The first entry is the access time, the second
  // the modification time.
  const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), now, 0), 0) << path;
}

// Gives git's exit status. The name and mail on the command line let commit and stash work on a
// machine where git has no identity set up.
int git(const Sandbox& box, const std::string& arguments) {
  int status = -1;
  run_in(box, "git -c user.name=t -c user.email=t@t -c advice.detachedHead=false " + arguments + " >/dev/null 2>&1",
         &status);
  return status;
}

// Tries to set an attribute on the work folder. Only "not supported" counts as a no; after another
// error the test goes on and can fail, rather than being skipped.
bool has_attributes(const Sandbox& box) {
  return ::setxattr(box.work.c_str(), "user.txmake-probe", "1", 1, 0) == 0 ||
         (errno != ENOTSUP && errno != EOPNOTSUPP);
}

struct Case {
  const char* name;
  std::function<void(const Sandbox&)> change;
  // Must be in alphabetical order, as it is compared with the result of `rewritten` element by
  // element.
  std::vector<std::string> compiled;  // the sources whose objects were written again
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

std::vector<std::string> includers_of_opcodes() {
  std::vector<std::string> names;
  for (const char* name : sources) {
    if (uses_opcodes(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> all_sources() { return {std::begin(sources), std::end(sources)}; }

const Case cases[] = {
    {"TouchingEverySourceAndHeader",
     [](const Sandbox& box) {
       for (const char* name : sources) touch(box.work / (std::string(name) + ".c"));
       touch(box.work / "lobject.h");
       touch(box.work / "lopcodes.h");
     },
     {}},
    {"TouchingEveryObject",
     [](const Sandbox& box) {
       for (const char* name : sources) touch(box.work / (std::string(name) + ".o"));
     },
     {}},
    {"AnEditorSavingAnUnchangedBuffer",
     [](const Sandbox& box) {
       // The rename puts a new inode with a new time under the old name, with the same bytes.
       write_file(box.work / "lobject.h.swp", lobject_h);
       touch(box.work / "lobject.h.swp");
       fs::rename(box.work / "lobject.h.swp", box.work / "lobject.h");
     },
     {}},
    {"AGeneratorRewritingAnIdenticalHeader",
     [](const Sandbox& box) {
       // Has to be the uncommitted text, since that is what the first build saw; `lopcodes_h`
       // would be a real change.
       write_file(box.work / "lopcodes.h", lopcodes_worked);
       touch(box.work / "lopcodes.h");
     },
     {}},
    {"StashAndPop",
     [](const Sandbox& box) {
       // Stashing puts the committed lopcodes.h in place and popping brings the extra enum back,
       // so the file is written twice and ends with the bytes it had.
       ASSERT_EQ(git(box, "stash"), 0);
       ASSERT_EQ(git(box, "stash pop"), 0);
     },
     {}},
    {"ACheckoutOfABranchThatChangesAHeaderAndBack",
     [](const Sandbox& box) {
       // Only lobject.h differs between the branches, so git carries the uncommitted lopcodes.h
       // across both checkouts instead of refusing them.
       ASSERT_EQ(git(box, "checkout -q other"), 0);
       ASSERT_EQ(git(box, "checkout -q -"), 0);
     },
     {}},
    {"AHeaderChangedWithItsTimeAndSizePutBack",
     [](const Sandbox& box) {
       const fs::path header = box.work / "lopcodes.h";
       const fs::file_time_type before = fs::last_write_time(header);
       std::string changed = lopcodes_worked;
       // OP_COPY is as long as OP_MOVE, 7 characters, so the size stays the same and the old
       // modification time can be put back over different bytes.
       changed.replace(changed.find("OP_MOVE"), 7, "OP_COPY");
       write_file(header, changed);
       fs::last_write_time(header, before);
     },
     includers_of_opcodes()},
    {"ASourceChangedWithItsTimeAndSizePutBack",
     [](const Sandbox& box) {
       const fs::path source = box.work / "lvm.c";
       const fs::file_time_type before = fs::last_write_time(source);
       std::string text = source_text("lvm");
       text.replace(text.find("return 3"), 8, "return 4");
       write_file(source, text);
       fs::last_write_time(source, before);
     },
     {"lvm"}},
    {"AHeaderReallyChanged",
     [](const Sandbox& box) {
       write_file(box.work / "lobject.h", lobject_h + "int lua_other(void);\n");
       touch(box.work / "lobject.h");
     },
     all_sources()},
};

class Contents : public testing::TestWithParam<Case> {};

TEST_P(Contents, OnlyWhatCanDifferIsCompiled) {
  Sandbox box{Tools::host};
  if (!has_attributes(box)) GTEST_SKIP() << "the test folder's file system keeps no user attributes";
  box.write("lua.mak", makefile());
  for (const char* name : sources) box.write(std::string(name) + ".c", source_text(name));
  box.write("lobject.h", lobject_h);
  box.write("lopcodes.h", lopcodes_h);
  // A repository whose branch "other" changes a header.
  ASSERT_EQ(git(box, "init -q -b main"), 0);
  ASSERT_EQ(git(box, "add lua.mak lobject.h lopcodes.h"), 0);
  for (const char* name : sources) ASSERT_EQ(git(box, std::string("add ") + name + ".c"), 0);
  ASSERT_EQ(git(box, "commit -q -m one"), 0);
  ASSERT_EQ(git(box, "checkout -q -b other"), 0);
  write_file(box.work / "lobject.h", lobject_h + "int lua_branch(void);\n");
  // Has to come before the uncommitted lopcodes.h is written: -a would take that into this commit
  // too, and the stash row would have nothing to stash.
  ASSERT_EQ(git(box, "commit -q -a -m two"), 0);
  ASSERT_EQ(git(box, "checkout -q main"), 0);
  write_file(box.work / "lopcodes.h", lopcodes_h);  // the checkout wrote it now: back at the base
  write_file(box.work / "lobject.h", lobject_h);
  box.write("lopcodes.h", lopcodes_worked);
  past_the_clock_tick();

  RunResult first = run_txmake_in(box, {"-j4", "lua"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_EQ(run_txmake_in(box, {"-j4", "lua"}).status, 0);  // settles: nothing left to learn

  const Case& row = GetParam();
  row.change(box);
  past_the_clock_tick();
  // Taken after the change, not before it: the row that touches the objects alters their stamps
  // itself, and they would pass for compiled ones.
  const std::map<std::string, Stamp> built = objects_of(box);
  RunResult run = run_txmake_in(box, {"-j4", "lua"});
  EXPECT_EQ(run.out, banner);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::map<std::string, Stamp> settled = objects_of(box);
  // Compares in both directions: a source compiled without need fails the row just as one left out
  // does.
  EXPECT_EQ(rewritten(built, settled), row.compiled);

  // What it decided holds: a run after it compiles nothing more.
  EXPECT_EQ(run_txmake_in(box, {"-j4", "lua"}).status, 0);
  EXPECT_EQ(rewritten(settled, objects_of(box)), std::vector<std::string>{});
  int status = -1;
  EXPECT_EQ(run_in(box, "./lua", &status), "");
  EXPECT_EQ(status, 0);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, Contents, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
