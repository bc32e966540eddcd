#include "report/console_report.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "memory_disk.h"

namespace {

// A phase planned on an in-memory disk, and a console that keeps what it is
// given (no descriptor).
struct Phase {
  MemoryDisk disk;
  BuildDescription build;
  DependencyCache cache;
  PhasePlan plan;
  Messages messages;

  Phase(const PhaseKind& kind, const std::vector<std::string>& sources) {
    messages.console.out.fd = -1;
    messages.console.err.fd = -1;
    for (const std::string& source : sources) {
      build.list(kind.sources).append(source);
      if (source != "gone.c") disk.write(source, "", 10);
    }
    plan = plan_phase(kind, build, false, cache, disk);
  }
  const Step& step(size_t i) const { return plan.steps[i]; }
  std::string out() const { return queued_text(messages.console.out); }
  std::string err() const { return queued_text(messages.console.err); }
};

JobResult ended(uint32_t id, int status, bool captured = false, std::string out = "", std::string err = "") {
  JobResult result;
  result.id = id;
  result.status = status;
  result.captured = captured;
  spool_append(result.out, out);
  spool_append(result.err, err);
  return result;
}

// The loop's verdict on a result, as it would judge it.
RunEnd judged(const JobResult& result, bool output_lost = false, std::string log_error = "", bool ignore = false) {
  RunEnd end;
  end.verdict = verdict_of(result, output_lost, ignore);
  end.output_lost = output_lost;
  end.log_error = std::move(log_error);
  return end;
}

PhaseEnd phase_end(bool failed, std::string log_error = "") {
  PhaseEnd end;
  end.failed = failed;
  end.log_error = std::move(log_error);
  return end;
}

const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";

// The serial mode with -d: each run announced before it starts, a missing
// compile source told, the phase's error after a failure.
TEST(ConsoleReport, SerialWithDisplay) {
  Phase phase(compile_kind, {"a.c", "gone.c", "b.c"});
  PhaseSettings settings;
  settings.display = true;
  ConsoleReport report(phase.messages, settings);
  report.phase_started(phase.plan, {0, 2});
  report.run_starting(phase.plan, phase.step(0), "txcc a.c", {0, 2});
  report.run_ended(phase.plan, phase.step(0), ended(0, 0), judged(ended(0, 0)), {1, 2});
  report.source_missing(phase.plan, phase.step(1));
  report.run_starting(phase.plan, phase.step(2), "txcc b.c", {1, 2});
  report.run_ended(phase.plan, phase.step(2), ended(2, 1), judged(ended(2, 1)), {2, 2});
  report.phase_ended(phase.plan, phase_end(true, ""));
  EXPECT_EQ(phase.out(), "compile: a.c\ncompile: file gone.c not found\ncompile: b.c\n" + compile_failed);
  EXPECT_EQ(phase.err(), "txmake: error: b.c: txcc failed with exit status 1; its output is above\n")
      << "the failed run's line (its entry has no makefile place here)";
}

// Without -d nothing is announced, and a missing assembler source is passed
// over without a word on standard output; standard error says so.
TEST(ConsoleReport, SerialQuietAndAMissingAssemblerSource) {
  Phase phase(assemble_kind, {"gone.c", "boot.s"});
  ConsoleReport report(phase.messages, PhaseSettings{});
  report.phase_started(phase.plan, {0, 1});
  report.source_missing(phase.plan, phase.step(0));
  report.run_starting(phase.plan, phase.step(1), "txasm boot.s > txmakeasm.log", {0, 1});
  report.run_ended(phase.plan, phase.step(1), ended(1, 0), judged(ended(1, 0)), {1, 1});
  report.phase_ended(phase.plan, phase_end(false, ""));
  EXPECT_EQ(phase.out(), "");
  EXPECT_EQ(phase.err(), "txmake: warning: assemble: file gone.c not found; it is passed over\n");
}

// -n prints each line as the shell would get it; --explain says why on
// standard error, with or without -n.
TEST(ConsoleReport, DryRunLinesAndExplanations) {
  for (bool dry_run : {true, false}) {
    Phase phase(compile_kind, {"a.c"});
    PhaseSettings settings;
    settings.dry_run = dry_run;
    settings.explain = true;
    ConsoleReport report(phase.messages, settings);
    report.phase_started(phase.plan, {0, 1});
    report.run_starting(phase.plan, phase.step(0), "txcc a.c > txmakecomp.log", {0, 1});
    JobResult result = ended(0, 0);
    result.changed_files = !dry_run;
    report.run_ended(phase.plan, phase.step(0), result, judged(result), {1, 1});
    report.phase_ended(phase.plan, phase_end(false, ""));
    EXPECT_EQ(phase.out(), dry_run ? "txcc a.c > txmakecomp.log\n" : "") << dry_run;
    EXPECT_EQ(phase.err(), "txmake: explain: a.c: a.o does not exist\n") << dry_run;
  }
}

// Under -jN with -d each run's output comes whole after its announcement,
// with a line feed after an unfinished last line; its standard error goes to
// standard error.
TEST(ConsoleReport, CapturedOutputWithDisplay) {
  Phase phase(compile_kind, {"a.c", "b.c"});
  PhaseSettings settings;
  settings.capacity = 2;
  settings.captured = true;
  settings.display = true;
  ConsoleReport report(phase.messages, settings);
  report.phase_started(phase.plan, {0, 2});
  report.run_starting(phase.plan, phase.step(0), "txcc a.c", {0, 2});
  report.run_starting(phase.plan, phase.step(1), "txcc b.c", {0, 2});
  const JobResult b = ended(1, 0, true, "b said", "b: warning\n");
  report.run_ended(phase.plan, phase.step(1), b, judged(b), {1, 2});
  const JobResult a = ended(0, 0, true, "a said\n");
  report.run_ended(phase.plan, phase.step(0), a, judged(a), {2, 2});
  report.phase_ended(phase.plan, phase_end(false, ""));
  EXPECT_EQ(phase.out(), "compile: b.c\nb said\ncompile: a.c\na said\n");
  EXPECT_EQ(phase.err(), "b: warning\n");
  EXPECT_EQ(spool_text(b.out), "b said") << "the result is read, not taken";
  EXPECT_EQ(spool_text(b.err), "b: warning\n");
}

// Without -d the output went to the log; what the log or a spool lost is
// said on standard error, and the run's output counts as lost.
TEST(ConsoleReport, WhatTheLogLost) {
  Phase phase(compile_kind, {"a.c", "b.c"});
  PhaseSettings settings;
  settings.capacity = 2;
  settings.captured = true;
  ConsoleReport report(phase.messages, settings);
  report.phase_started(phase.plan, {0, 2});
  report.run_starting(phase.plan, phase.step(0), "txcc a.c", {0, 2});
  JobResult a = ended(0, 1, true, "to the log\n", "a: error\n");
  RunEnd a_end = judged(a, true, "txmake: cannot write txmakecomp.log: File too large\n");
  report.run_ended(phase.plan, phase.step(0), a, a_end, {1, 2});
  const std::string cut = ": txcc ran, and its output could not all be kept; standard output in txmakecomp.log, "
                          "standard error above\n";
  EXPECT_EQ(phase.err(), a_end.log_error + "a: error\ntxmake: error: a.c" + cut);

  report.run_starting(phase.plan, phase.step(1), "txcc b.c", {1, 2});
  JobResult b = ended(1, 1, true);
  b.out.failed = true;
  b.out.error = ENOSPC;
  report.run_ended(phase.plan, phase.step(1), b, judged(b, true), {2, 2});
  // The spool says where its file was and why it failed.
  const std::string b_lost = "txmake: output of b.c was lost: " + spool_failure(b.out) + "\n";
  EXPECT_NE(b_lost.find("could not be written: No space left on device"), std::string::npos) << b_lost;
  EXPECT_EQ(phase.err(), a_end.log_error + "a: error\ntxmake: error: a.c" + cut + b_lost + "txmake: error: b.c" + cut);
  report.phase_ended(phase.plan, phase_end(true, "txmake: cannot write txmakecomp.log: No space left on device\n"));
  EXPECT_TRUE(phase.err().ends_with("b.c" + cut + "txmake: cannot write txmakecomp.log: No space left on device\n"));
  EXPECT_EQ(phase.out(), compile_failed) << "nothing of the log on standard output";
}

// A run that failed unstarted because its log could not be opened: why.
TEST(ConsoleReport, ALogThatCannotBeOpened) {
  Phase phase(compile_kind, {"a.c"});
  PhaseSettings settings;
  settings.capacity = 2;
  settings.captured = true;
  ConsoleReport report(phase.messages, settings);
  report.phase_started(phase.plan, {0, 1});
  report.run_starting(phase.plan, phase.step(0), "txcc a.c", {0, 1});
  JobResult a = ended(0, 1);
  a.started = false;
  RunEnd a_end = judged(a, false, "txmake: cannot open txmakecomp.log: Permission denied\n");
  report.run_ended(phase.plan, phase.step(0), a, a_end, {1, 1});
  report.phase_ended(phase.plan, phase_end(true, ""));
  EXPECT_EQ(phase.err(), a_end.log_error + "txmake: error: a.c: txcc was not started (said above)\n");
  EXPECT_EQ(phase.out(), compile_failed);
}

// On a smart terminal the status line shows the run going on longest and
// the totals, and is gone at the phase's end.
TEST(ConsoleReport, StatusLine) {
  Phase phase(compile_kind, {"a.c", "b.c"});
  phase.messages.console.progress = true;
  PhaseSettings settings;
  settings.capacity = 2;
  settings.captured = true;
  ConsoleReport report(phase.messages, settings);
  report.phase_started(phase.plan, {0, 2});
  report.run_starting(phase.plan, phase.step(0), "txcc a.c", {0, 2});
  report.run_starting(phase.plan, phase.step(1), "txcc b.c", {0, 2});
  report.run_ended(phase.plan, phase.step(0), ended(0, 0, true), judged(ended(0, 0)), {1, 2});
  report.run_ended(phase.plan, phase.step(1), ended(1, 0, true), judged(ended(1, 0)), {2, 2});
  report.phase_ended(phase.plan, phase_end(false, ""));
  std::string out = phase.out();
  size_t first = out.find("[0/2] compile: a.c"), second = out.find("[1/2] compile: b.c");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_TRUE(out.ends_with("\r\x1b[K")) << "erased at the end: " << out;
}

}  // namespace
