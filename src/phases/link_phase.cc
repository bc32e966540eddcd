#include "phases/link_phase.h"

#include <fcntl.h>
#include <unistd.h>

#include "jobs/interrupt.h"
#include "jobs/runner.h"
#include "jobs/scheduler.h"
#include "phases/run_state.h"
#include "report/failures.h"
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

// The link through the job loop, as a queue of one.
class LinkWork : public Work {
 public:
  LinkWork(RunState& state, Job job) : state_(state), output_(job.source), job_(std::move(job)) {}
  std::optional<Job> next() override {
    if (given_) return std::nullopt;
    given_ = true;
    return std::move(job_);
  }
  void ended(JobResult& result) override {
    if (state_.trace) state_.trace->tool_run(std::string(output_), "link", result);
    ToolLog("txmakelink.log", phase_settings(state_, true)).after_shell_run();
    if (result.status != 0 && !run_interrupted(result)) {
      // The place of the output entry, or else of the first object.
      const BuildDescription& build = state_.build;
      const EntryList& where = build.list(kind_output).empty() ? build.list(kind_link) : build.list(kind_output);
      std::string place = place_text(build, state_.messages, where.place(0));
      std::string output = echoed(state_.messages.console, output_);
      FailedRun run{place, output, "txlink", state_.options.display ? "" : "txmakelink.log"};
      write_err(state_.messages.console, failed_run_line(run, result));
    }
    hint_missing_tool(state_.messages, "txlink", result);
  }

 private:
  RunState& state_;
  std::string_view output_;
  Job job_;
  bool given_ = false;
};

void link_files(RunState& state) {
  const BuildDescription& build = state.build;
  std::string output(output_name(build));
  PhaseSettings settings = phase_settings(state, true);
  std::string line = ToolLog("txmakelink.log", settings).line("txlink -f txmake.tmp");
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
  LinkWork work(state, std::move(job));
  // -i plays no part in the link.
  bool failed = run_jobs(work, *make_runner(state, settings), state.interrupt, false);
  ::unlink(tmp.c_str());
  if (failed) {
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
