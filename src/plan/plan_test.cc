#include "plan/plan.h"

#include <gtest/gtest.h>

#include "files/memory_disk.h"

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

}  // namespace
