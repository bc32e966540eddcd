/*
 * Builds the lines on standard error about failed runs. One line tells of a single run: its place,
 * the source, what happened to the tool and where its messages are. Another sums up the failures
 * that were passed over.
 */
#include "report/failures.h"

#include <cstring>

namespace {

// The order of the tests decides. A run that never started may still carry status 1, and one with
// lost output may have status 0, so both come before the status. A signal comes before the exit
// status: 139 with killed_by 11 is told as signal 11.
std::string what_became_of(std::string_view tool, const JobResult& result, bool output_lost) {
  std::string text(tool);
  if (!result.started) {
    text.append(" was not started");
  } else if (output_lost) {
    text.append(" ran, and its output could not all be kept");
  } else if (result.status < 0) {
    text.append(" could not be started");
  } else if (result.killed_by != 0) {
    text.append(" was killed by signal ");
    text.append(std::to_string(result.killed_by));
    text.append(" (");
    text.append(strsignal(result.killed_by));
    text.push_back(')');
  } else {
    text.append(" failed with exit status ");
    text.append(std::to_string(result.status));
  }
  return text;
}

// Adds an s unless n is 1: "1 compile", "2 compiles".
std::string counted(size_t n, std::string_view what) {
  std::string text = std::to_string(n);
  text.push_back(' ');
  text.append(what);
  if (n != 1) text.push_back('s');
  return text;
}

}  // namespace

std::string failed_run_line(const FailedRun& run, const JobResult& result) {
  std::string line = run.place.empty() ? std::string("txmake") : std::string(run.place);
  line.append(run.ignored ? ": warning: " : ": error: ");
  line.append(run.source);
  line.append(": ");
  line.append(what_became_of(run.tool, result, run.output_lost));
  if (run.ignored) line.append(", ignored (-i)");
  // An unstarted run left no output to point to, so this precedes the question of a log.
  if (!result.started) {
    line.append(" (said above)\n");
  } else if (run.log.empty()) {
    line.append("; its output is above\n");
  } else {
    line.append("; standard output in ");
    line.append(run.log);
    line.append(", standard error above\n");
  }
  return line;
}

std::string ignored_failures_line(size_t compiles, size_t assembles) {
  if (compiles + assembles == 0) return "";
  std::string line = "txmake: ";
  if (compiles > 0) line.append(counted(compiles, "compile"));
  if (compiles > 0 && assembles > 0) line.append(" and ");
  if (assembles > 0) line.append(counted(assembles, "assemble"));
  // The verb follows the sum: one compile and one assemble "were" ignored.
  line.append(compiles + assembles == 1 ? " failed and was ignored\n" : " failed and were ignored\n");
  return line;
}
