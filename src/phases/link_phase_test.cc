#include "phases/link_phase.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "phases/run_state.h"
#include "test_files.h"

namespace {

struct LinkCase {
  std::vector<const char*> options, objects, libraries, outputs;
  const char* content;
};

TEST(LinkFile, HoldsOptionsObjectsLibrariesAndOutput) {
  LinkCase cases[] = {
      {{"-v"}, {"main.o", "util.o"}, {"libc.a"}, {"demo.elf"}, "-v main.o util.o -l libc.a -o demo.elf "},
      {{}, {"main.o"}, {}, {}, "main.o -o a.out "},
      {{"-m map", "-x"}, {"a.o "}, {"l1.a", "l2.a"}, {"first", "second"}, "-m map a.o  -l l1.a l2.a -o first "},
  };
  for (const LinkCase& c : cases) {
    BuildDescription build;
    for (auto text : c.options) build.list(kind_global_link).append(text);
    for (auto text : c.objects) build.list(kind_link).append(text);
    for (auto text : c.libraries) build.list(kind_link_libraries).append(text);
    for (auto text : c.outputs) build.list(kind_output).append(text);
    EXPECT_EQ(link_file_content(build), c.content);
  }
}

TEST(LinkPhase, NoObjectsDoesNothing) {
  TempDir dir;
  write_file("demo.elf", "old");
  RunState state;
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
  state.build.list(kind_output).append("demo.elf");
  state.build.list(kind_global_link).append("-v");
  link_phase(state);
  EXPECT_TRUE(std::filesystem::exists("demo.elf"));
  EXPECT_FALSE(std::filesystem::exists("txmake.tmp"));
  EXPECT_EQ(queued_text(state.messages.console.out), "");
  EXPECT_FALSE(errors_reported(state));
}

}  // namespace
