#include "phases/translate_phase.h"

#include <gtest/gtest.h>

#include "phases/run_state.h"
#include "test_files.h"

namespace {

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
  EXPECT_FALSE(errors_reported(state));
}

}  // namespace
