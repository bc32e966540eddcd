#include "phases/link_phase.h"

#include "jobs/scheduler.h"
#include "phases/run_state.h"
#include "report/console_report.h"
#include "report/trace.h"

namespace {

// Each entry brings its own final blank, so the next piece can follow directly; an empty list adds
// nothing.
void append_each(std::string& out, const EntryList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    out.append(list[i]);
    out.push_back(' ');
  }
}

}  // namespace

// An empty first entry counts as none. The result is a view that may point into the build's own
// text, so it must not outlive that text.
std::string_view output_name(const BuildDescription& build) {
  std::string_view name = first_entry(build.list(kind_output));
  return name.empty() ? "a.out" : name;
}

// Only the first options entry and the first output entry are used, while objects and libraries
// all go in. One -l stands before the whole list of libraries: l1.a and l2.a give "-l l1.a l2.a ".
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

const PhaseKind link_kind = {
    kind_link,
    kind_global_link,
    "link",
    "txlink",
    "txmakelink.log",
    "link: ",
    "Could not link files. Please check errors, global options and linker paths.\n",
    false,
    "txlink -f txmake.tmp",
};

// Writes txmake.tmp whole; false, with it deleted, when it cannot be.
bool write_link_file(Disk& disk, const BuildDescription& build) {
  const std::string tmp(link_file_name);
  int error = 0;
  if (disk.write_whole(tmp.c_str(), link_file_content(build), error)) return true;
  // A short argument file would link the wrong thing.
  disk.remove(tmp.c_str());
  return false;
}

void link_files(RunState& state, Runner* runner) {
  const BuildDescription& build = state.build;
  PhaseSettings settings = phase_settings(state, true);
  settings.ignore_errors = false;  // -i plays no part in the link
  ToolLog log(link_kind.log_name, settings, *state.disk);
  Console& console = state.messages.console;
  if (state.options.dry_run) {
    // The line, and under it what txmake.tmp would hold.
    write_out(console, {log.line(std::string(link_kind.command)), "\n", link_file_content(build), "\n"});
    return;
  }
  if (!write_link_file(*state.disk, build)) {
    // The linker does not run, and the output of the earlier link stays.
    report_run_error(state, {"Could not open temporary file (txmake.tmp)\n"});
    return;
  }
  // Only now that the linker will run is the old output given up.
  std::string output(output_name(build));
  state.disk->remove(output.c_str());

  // A phase of one run, whose entry is the output, at the place of the
  // output entry, or else of the first object.
  const EntryList& where = build.list(kind_output).empty() ? build.list(kind_link) : build.list(kind_output);
  EntryList entry;
  entry.append(output, where.place(0));
  PhasePlan plan;
  plan.kind = &link_kind;
  plan.sources = &entry;
  plan.build = &build;
  plan.disk = state.disk;
  plan.steps.emplace_back();
  plan.runs = 1;
  ConsoleReport console_report(state.messages, settings);
  std::vector<Observer*> each = {&console_report};
  if (state.trace) each.push_back(state.trace);
  Observers observer(std::move(each));
  DependencyCache unused;
  std::unique_ptr<Runner> own = runner ? nullptr : make_runner(state, settings);
  PhaseEnd end = run_phase(plan, runner ? *runner : *own, observer, unused, settings, log, state.interrupt);
  state.disk->remove(std::string(link_file_name).c_str());
  note_phase_end(state, link_kind, end);
}

}  // namespace

void link_phase(RunState& state, Runner* runner) {
  if (state.build.list(kind_link).empty()) return;
  double start = trace_clock(state.trace);
  link_files(state, runner);
  trace_span(state.trace, "link phase", "link", start);
}
