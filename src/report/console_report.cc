#include "report/console_report.h"

#include <algorithm>

#include "plan/derived_names.h"
#include "report/warnings.h"

void explain_run(Console& console, std::string_view source, std::string_view why) {
  std::string line = "txmake: explain: ";
  line.append(source);
  line.append(": ");
  line.append(why);
  line.push_back('\n');
  write_err(console, line);
}

void ConsoleReport::phase_started(const PhasePlan&, const Progress&) { running_.clear(); }

void ConsoleReport::source_missing(const PhasePlan& plan, const Step& step) {
  if (!plan.kind->is_compile) return;
  write_out(messages_.console, {"compile: file ", echoed(messages_.console, (*plan.sources)[step.entry]), " not found\n"});
}

void ConsoleReport::draw(const PhasePlan& plan, const Progress& progress) {
  Console& console = messages_.console;
  if (!console.progress || options_.dry_run) return;
  if (running_.empty()) {
    clear_progress(console);
    return;
  }
  std::string line = "[";
  line.append(std::to_string(progress.finished));
  line.push_back('/');
  line.append(std::to_string(progress.total));
  line.append("] ");
  line.append(plan.kind->announcement);
  line.append((*plan.sources)[running_.front()]);  // the one running longest
  show_progress(console, line);
}

void ConsoleReport::run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
                                 const Progress& progress) {
  Console& console = messages_.console;
  std::string_view source = (*plan.sources)[step.entry];
  if (options_.explain) {
    std::string object;
    derived_name_into(object, source, "o");
    explain_run(console, source, explain(source, object, step.why));
  }
  if (options_.dry_run) {
    write_out(console, {line, "\n"});
    return;
  }
  running_.push_back(step.entry);
  if (!options_.captured) {
    if (options_.display) {
      write_out(console, {plan.kind->announcement, echoed(console, source), "\n"});
    } else if (console.progress) {
      // The tool shares the terminal: its line stays, and what the tool
      // writes comes below it.
      draw(plan, progress);
      keep_progress(console);
    }
    return;
  }
  draw(plan, progress);
}

void ConsoleReport::run_ended(const PhasePlan& plan, const Step& step, const JobResult& result,
                              const Progress& progress) {
  auto at = std::find(running_.begin(), running_.end(), step.entry);
  if (at != running_.end()) running_.erase(at);
  if (step.overwrites) report_overwrite(messages_, plan, step);
  Console& console = messages_.console;
  if (!result.captured) {
    // A run that failed unstarted because its log could not be opened.
    if (!result.log_error.empty()) write_err(console, result.log_error);
    hint_missing_tool(messages_, plan.kind->tool, result);
    draw(plan, progress);
    return;
  }
  // Each run's output whole, after its announcement, with a line feed at its
  // end when it has none; without -d it went to the log.
  if (options_.display) {
    std::string head(plan.kind->announcement);
    head.append((*plan.sources)[step.entry]);
    head.push_back('\n');
    clear_progress(console);
    put_out(console, echoed(console, head));
    put_out(console, spool_copy(result.out));
    if (!result.out.empty() && !result.out.ends_with_line_feed()) put_out(console, "\n");
  }
  if (!result.log_error.empty()) write_err(console, result.log_error);
  if (!result.err.empty()) {
    clear_progress(console);
    put_err(console, spool_copy(result.err));
    if (!result.err.ends_with_line_feed()) put_err(console, "\n");
  }
  if (result.out.failed || result.err.failed) {
    write_err(console, "txmake: output of " + std::string((*plan.sources)[step.entry]) + " was lost: no room for it\n");
  }
  if (result.output_cut) messages_.output_lost = true;
  hint_missing_tool(messages_, plan.kind->tool, result);
  draw(plan, progress);
}

void ConsoleReport::phase_ended(const PhasePlan& plan, const PhaseEnd& end) {
  clear_progress(messages_.console);
  if (!end.log_error.empty()) {
    write_err(messages_.console, end.log_error);
    messages_.output_lost = true;
  }
  if (end.failed) report_error(messages_, {plan.kind->failure});
}
