#include "report/warnings.h"

#include <gtest/gtest.h>

#include "memory_disk.h"

namespace {

// A tool is on PATH when one of its folders holds a regular file of that
// name that may be run; an empty element of PATH is the working folder.
TEST(FoundOnPath, AnExecutableFileInOneOfTheFolders) {
  MemoryDisk disk;
  disk.write("bin/txcc", "", 1);
  disk.set_executable("bin/txcc", true);
  disk.write("other/txasm", "", 1);  // not executable
  disk.write("txlink", "", 1);
  disk.set_executable("txlink", true);
  disk.make_folder("tools/txcc");  // a folder of that name
  struct Case {
    const char* tool;
    const char* path;
    bool found;
  } cases[] = {
      {"txcc", "bin", true},          {"txcc", "other:bin", true},   {"txcc", "other", false},
      {"txasm", "other:bin", false},  {"txlink", "bin", false},      {"txlink", "bin:", true},
      {"txlink", ":bin", true},       {"txcc", "tools", false},      {"txcc", "", false},
      {"txlink", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(found_on_path(disk, c.tool, c.path), c.found) << c.tool << " on " << c.path;
}

}  // namespace
