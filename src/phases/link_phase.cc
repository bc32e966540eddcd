#include "phases/link_phase.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "jobs/runner.h"
#include "jobs/scheduler.h"
#include "phases/run_state.h"
#include "report/trace.h"
#include "report/warnings.h"

namespace {

void append_each(std::string& out, const EntryList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    out.append(list[i]);
    out.push_back(' ');
  }
}

}  // namespace

std::string_view output_name(const BuildDescription& build) {
  std::string_view name = first_entry(build.list(kind_output));
  return name.empty() ? "a.out" : name;
}

std::string link_file_content(const BuildDescription& build) {
  std::string text;
  std::string_view options = first_entry(build.list(kind_global_link));
  if (!options.empty()) {
    text.append(options);
    text.push_back(' ');
  }
  append_each(text, build.list(kind_link));
  const EntryList& libraries = build.list(kind_link_libraries);
  if (!libraries.empty()) {
    text.append("-l ");
    append_each(text, libraries);
  }
  text.append("-o ");
  text.append(output_name(build));
  text.push_back(' ');
  return text;
}

namespace {

void link_files(RunState& state) {
  const BuildDescription& build = state.build;
  std::string output(output_name(build));
  std::string line = "txlink -f txmake.tmp";
  if (!state.options.display) line.append(" > txmakelink.log");
  Console& console = state.messages.console;
  if (state.options.dry_run) {
    // The line, and under it what txmake.tmp would hold.
    write_out(console, {line, "\n", link_file_content(build), "\n"});
    return;
  }
  const std::string tmp(link_file_name);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    report_error(state.messages, {"Could not open temporary file (txmake.tmp)\n"});
    return;
  }
  bool written = write_all(fd, link_file_content(build));
  if (::close(fd) != 0) written = false;
  if (!written) {
    // A short argument file would link the wrong thing; do not run the
    // linker, and keep the output of the earlier link.
    ::unlink(tmp.c_str());
    report_error(state.messages, {"Could not open temporary file (txmake.tmp)\n"});
    return;
  }
  // Only now that the linker will run is the old output given up.
  ::unlink(output.c_str());

  if (state.options.display) write_out(console, {"link: ", echoed(console, output), "\n"});
  Job job;
  job.line = line;
  job.source = output;
  JobResult result = run_alone(*make_runner(state, phase_settings(state, true)), std::move(job));
  if (state.trace) state.trace->tool_run(output, "link", result);
  hint_missing_tool(state.messages, "txlink", result);
  ::unlink(tmp.c_str());
  if ((result.killed_by == SIGINT || result.killed_by == SIGQUIT) && state.stop_signal == 0) {
    state.stop_signal = result.killed_by;
  }
  stop_requested(state);
  if (result.status != 0 && !result.stopped) {
    report_error(state.messages, {"Could not link files. Please check errors, global options and linker paths.\n"});
  }
}

}  // namespace

void link_phase(RunState& state) {
  if (state.build.list(kind_link).empty()) return;
  double start = trace_clock(state.trace);
  link_files(state);
  trace_span(state.trace, "link phase", "link", start);
}
