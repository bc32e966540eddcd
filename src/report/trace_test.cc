/*
 * Checks what a Trace records and how trace_json writes it, without running a tool. A Phase plans
 * a few sources kept on a MemoryDisk, ran makes up job results, and the first test hands both to
 * the trace as if jobs had ended, then reads the events back. The second compares the whole JSON
 * text, so a change of spacing or field order fails it too.
 */
#include "report/trace.h"

#include <gtest/gtest.h>

#include "memory_disk.h"

namespace {

// The plan reaches its build and sources through pointers (plan.build, plan.sources), so the build
// lives beside it for as long as the trace is given the plan.
struct Phase {
  MemoryDisk disk;
  BuildDescription build;
  DependencyCache cache;
  PhasePlan plan;

  explicit Phase(const std::vector<std::string>& sources) {
    for (const std::string& source : sources) {
      build.list(kind_compile).append(source);
      disk.write(source, "", 10);
    }
    plan = plan_phase(compile_kind, build, false, cache, disk);
  }
};

JobResult ran(uint32_t id, size_t slot, int status, double start, double end) {
  JobResult result;
  result.id = id;
  result.slot = slot;
  result.status = status;
  result.start_seconds = start;
  result.end_seconds = end;
  return result;
}

// Each run that ran is an event on its slot's lane with its status; a dry
// run's are none; one that failed unstarted ends where it was told.
TEST(Trace, RunsOnTheLanesOfTheirSlots) {
  Phase phase({"a.c", "b.c", "c.c"});
  Trace trace;
  trace.phase_started(phase.plan, {0, 3});
  // Step 1 ends before step 0, and the events keep that order, so b.c is events[0]. Slot 1 gives
  // lane 2: lane 0 is txmake's own.
  trace.run_ended(phase.plan, phase.plan.steps[1], ran(1, 1, 0, 0.5, 1.25), {}, {1, 3});
  trace.run_ended(phase.plan, phase.plan.steps[0], ran(0, 0, 2, 0.25, 2.0), {}, {2, 3});
  JobResult dry = ran(2, 0, 0, 3.0, 3.0);
  dry.changed_files = false;
  trace.run_ended(phase.plan, phase.plan.steps[2], dry, {}, {3, 3});
  // Taken before the call, as a lower bound for the time that the trace picks itself.
  double before = seconds_since_start();
  trace.run_ended(phase.plan, phase.plan.steps[2], ran(2, 0, 1, 0, 0), {}, {3, 3});
  trace.phase_ended(phase.plan, {true, 0, false, ""});

  const std::vector<Trace::Event>& events = trace.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "b.c");
  EXPECT_EQ(events[0].category, "compile");
  EXPECT_EQ(events[0].lane, 2u);
  EXPECT_EQ(events[0].start, 0.5);
  EXPECT_EQ(events[0].end, 1.25);
  EXPECT_TRUE(events[0].has_status);
  EXPECT_EQ(events[0].status, 0);
  EXPECT_EQ(events[1].name, "a.c");
  EXPECT_EQ(events[1].lane, 1u);
  EXPECT_EQ(events[1].status, 2);
  EXPECT_EQ(events[2].name, "c.c");
  EXPECT_GE(events[2].start, before);
  EXPECT_EQ(events[2].start, events[2].end);
}

// The JSON: the lanes named first, then the events by start, of two that
// start together the longer first (a phase before its probe).
TEST(Trace, JsonInTimeOrder) {
  Trace trace;
  // The spans are not added in order of start, so the expected text depends on the sorting.
  trace.span("compile phase", "compile", 0.001, 0.004);
  trace.span("makefile read", "makefile", 0.0, 0.001, "p.mak");
  trace.span("freshness probe", "compile", 0.001, 0.002);
  trace.tool_run("out", "link", ran(0, 0, 0, 0.005, 0.006));
  // Seconds become microseconds: 0.001 to 0.004 gives ts 1000 and dur 3000. The probe has the same
  // ts but dur 1000, so it follows.
  EXPECT_EQ(trace_json(trace),
            "{\"traceEvents\": [\n"
            "{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"args\": {\"name\": \"txmake\"}},\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 0, \"args\": {\"name\": \"txmake\"}},\n"
            "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 1, \"args\": {\"name\": \"slot 1\"}},\n"
            "{\"name\": \"makefile read\", \"cat\": \"makefile\", \"ph\": \"X\", \"ts\": 0, \"dur\": 1000, \"pid\": 1, "
            "\"tid\": 0, \"args\": {\"file\": \"p.mak\"}},\n"
            "{\"name\": \"compile phase\", \"cat\": \"compile\", \"ph\": \"X\", \"ts\": 1000, \"dur\": 3000, \"pid\": 1, "
            "\"tid\": 0, \"args\": {}},\n"
            "{\"name\": \"freshness probe\", \"cat\": \"compile\", \"ph\": \"X\", \"ts\": 1000, \"dur\": 1000, \"pid\": "
            "1, \"tid\": 0, \"args\": {}},\n"
            "{\"name\": \"out\", \"cat\": \"link\", \"ph\": \"X\", \"ts\": 5000, \"dur\": 1000, \"pid\": 1, \"tid\": 1, "
            "\"args\": {\"status\": 0}}\n"
            "]}\n");
}

}  // namespace
