/*
 * Checks which files a trace may go to, on the real file system and on a memory disk. The first
 * test classifies files, links and descriptors by what they are; the second holds names in several
 * spellings against a small build; the third shows that makefiles are recognised through the disk
 * passed in. The first two work in a temporary folder of their own, and the second also makes it
 * the working folder for a while.
 */
#include "report/trace_target.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "makefile/build_description.h"
#include "memory_disk.h"

namespace fs = std::filesystem;

namespace {

// Owns a new temporary folder and removes it with its contents at the end of the test.
struct Folder {
  fs::path path;
  Folder() {
    std::string name = (fs::temp_directory_path() / "trace-target-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so it needs a writable buffer.
    path = ::mkdtemp(name.data());
  }
  ~Folder() { fs::remove_all(path); }
  std::string at(const std::string& name) const { return (path / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(at(name)) << text; }
};

using Kind = TraceTarget::Kind;

TEST(TraceTarget, WhatTheFileIs) {
  Folder f;
  // The head alone decides, so the few bytes after it are enough for an earlier trace.
  f.write("old.json", std::string(trace_head) + "]}\n");
  // The first 20 bytes of the head: a true beginning, but too short to count.
  f.write("short.json", std::string(trace_head.substr(0, 20)));
  f.write("notes", "text");
  fs::create_directory(f.at("dir"));
  ASSERT_EQ(::mkfifo(f.at("fifo").c_str(), 0600), 0);
  fs::create_symlink("old.json", f.at("to-old"));
  // Leaves the folder and comes back through dir, so the expected path is right only when the link
  // is fully resolved.
  fs::create_symlink("../" + f.path.filename().string() + "/dir/../old.json", f.at("round"));
  fs::create_symlink("/dev/fd/1", f.at("fd1"));
  // Spelt with the process number, which is the same descriptor as under /proc/self.
  fs::create_symlink("/proc/" + std::to_string(::getpid()) + "/fd/2", f.at("pid2"));
  fs::create_symlink("/proc/self/fd/7", f.at("fd7"));
  // Two links deep, with a relative target first: to-fd1 leads to fd1, and that to /dev/fd/1.
  fs::create_symlink("fd1", f.at("to-fd1"));
  fs::create_symlink("missing", f.at("dangling"));
  struct Case {
    std::string name;
    Kind kind;
    std::string path_or_why;  // replace and into: the path; refused: why
    int fd = -1;
  } cases[] = {
      {"new.json", Kind::replace, f.at("new.json")},
      {"old.json", Kind::replace, f.at("old.json")},
      {"to-old", Kind::replace, fs::canonical(f.at("old.json")).string()},
      {"round", Kind::replace, fs::canonical(f.at("old.json")).string()},
      {"fifo", Kind::into, f.at("fifo")},
      {"fd1", Kind::descriptor, "", 1},
      {"to-fd1", Kind::descriptor, "", 1},
      {"pid2", Kind::descriptor, "", 2},
      {"fd7", Kind::refused, "is a descriptor other than standard output and standard error"},
      {"short.json", Kind::refused, "exists and is not a trace"},
      {"notes", Kind::refused, "exists and is not a trace"},
      {"dir", Kind::refused, "exists and is a folder"},
      {"dangling", Kind::refused, "is a symbolic link to no file"},
  };
  // Names behind links are expected in canonical form, since the temporary folder may itself lie
  // behind a link; the others come back as they were given.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceTarget target = trace_target_on_disk(f.at(c.name));
    EXPECT_EQ(target.kind, c.kind);
    EXPECT_EQ(target.fd, c.fd);
    // A descriptor target has neither path nor reason, so its expected text is empty.
    EXPECT_EQ(c.kind == Kind::refused ? target.why : target.path, c.path_or_why);
  }
}

TEST(TraceTarget, NamesOfTheBuildAreRefusedHoweverSpelt) {
  Folder f;
  // The build's names are relative, so the test has to run inside the folder.
  ASSERT_EQ(::chdir(f.path.c_str()), 0);
  BuildDescription build;
  build.list(kind_compile).append("src/main.c");
  build.list(kind_assemble).append("boot.s");
  build.list(kind_link).append("main.o");
  build.list(kind_link_libraries).append("lib/libc.a");
  f.write("p.m", "[compile]\n");
  struct stat st;
  ASSERT_EQ(::stat("p.m", &st), 0);
  // The device and inode numbers are the identity, which is why "./p.m" is refused like "p.m".
  std::vector<FileIdentity> makefiles = {{st.st_dev, st.st_ino}};
  struct Case {
    const char* name;
    const char* why;  // "" when the trace may go there
  } cases[] = {
      {"p.m", "is a makefile of this run"},
      {"./p.m", "is a makefile of this run"},
      {"src/../src/main.c", "is named in a makefile of this run"},
      {"lib//libc.a", "is named in a makefile of this run"},
      {"src/main.o", "is written by the build beside src/main.c"},
      {"./src/main.d", "is written by the build beside src/main.c"},
      {"src/main.err", "is written by the build beside src/main.c"},
      {"src/main.s", "is written by the build beside src/main.c"},
      {"boot.o", "is written by the build beside boot.s"},
      {"a.out", "is the output of the link"},
      {"txmakelink.log", "is a file of txmake's own"},
      {"main.s", ""},
      {"xsrc/main.o", ""},
      {"trace.json", ""},
  };
  // Most of these files do not exist, so the refusal comes from the name alone. "xsrc/main.o"
  // shares its last part with src/main.o and still passes, as does "main.s", which lies outside
  // src.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceTarget target = trace_target(system_disk(), c.name, makefiles, build);
    EXPECT_EQ(target.why, c.why);
    EXPECT_EQ(target.kind, *c.why ? Kind::refused : Kind::replace);
  }
  // Once an output is named the link no longer writes a.out, so that name becomes free and "prog"
  // is taken instead.
  build.list(kind_output).append("prog");
  EXPECT_EQ(trace_target(system_disk(), "a.out", makefiles, build).kind, Kind::replace);
  EXPECT_EQ(trace_target(system_disk(), "prog", makefiles, build).why, "is named in a makefile of this run");
  // Leaves the folder before its destructor removes it.
  ASSERT_EQ(::chdir("/"), 0);
}

// Which file is a makefile of the run is asked of the disk given.
TEST(TraceTarget, AMakefileOnTheMemoryDiskIsRefused) {
  MemoryDisk disk;
  disk.write("in/memory.m", "[compile]\n", 100);
  // A link has a name of its own but leads to the same identity.
  disk.make_link("named.m", "in/memory.m");
  std::vector<FileIdentity> makefiles = {disk.status("in/memory.m")->identity};
  // Left empty, so that only the identity can cause the refusal.
  BuildDescription build;
  for (const char* name : {"in/memory.m", "./in//memory.m", "named.m"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(trace_target(disk, name, makefiles, build).why, "is a makefile of this run");
  }
}

}  // namespace
