#include "phases/translate_phase.h"

#include <gtest/gtest.h>

#include "phases/run_state.h"
#include "plan/plan.h"
#include "test_files.h"

namespace {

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

// The phases themselves run tools; they are tried end to end. Here: what the
// phase decides without running anything.
TEST(CompilePhase, UpToDateAndMissingSourcesRunNothing) {
  TempDir dir;
  write_file("fresh.c", "", 0);
  write_file("fresh.o", "", 1);
  RunState state;
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
  state.build.list(kind_compile).append("fresh.c");
  state.build.list(kind_compile).append("gone.c");
  state.build.list(kind_assemble).append("gone.s");
  compile_phase(state);
  assemble_phase(state);
  EXPECT_EQ(queued_text(state.messages.console.out), "compile: file gone.c not found\n");
  EXPECT_FALSE(state.messages.run_failed);
}

}  // namespace
