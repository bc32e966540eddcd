/*
 * Turns the events of a phase into console text: announcements, a status line with an estimate of
 * the time left, the tools' captured output, and failures. phase_started resets the state,
 * run_starting adds a run to running_ and started_, and run_ended takes it out of both. These two
 * vectors are parallel, so they must change together. The status line is drawn from them and is
 * cleared before captured output is put out. A dry run prints its lines and returns before any run
 * is recorded.
 */
#include "report/console_report.h"

#include <algorithm>
#include <cmath>

#include "jobs/interrupt.h"
#include "plan/derived_names.h"
#include "process/spool.h"
#include "report/explain.h"
#include "report/failures.h"
#include "report/warnings.h"
#include "status/escapes.h"

void explain_run(Console& console, std::string_view source, std::string_view why) {
  std::string line = "txmake: explain: ";
  line.append(source);
  line.append(": ");
  line.append(why);
  line.push_back('\n');
  write_err(console, line);
}

double time_left(double expected_left, const std::vector<std::pair<double, double>>& running, double now,
                 size_t runs_left, size_t capacity) {
  // With 10 s expected in all, and one run of 4 s expected that started 2 s ago, 8 s remain; with
  // 5 runs left and a capacity of 4 that makes 2 s. An overdue run takes off no more than its own
  // expectation.
  double left = expected_left;
  for (const auto& [start, expected] : running) left -= std::min(std::max(now - start, 0.0) * 1e6, expected);
  // At least 1, so that the division holds when no runs are left.
  size_t at_once = std::max<size_t>(1, std::min(runs_left, capacity));
  return std::max(left, 0.0) / 1e6 / static_cast<double>(at_once);
}

std::string time_left_text(double seconds) {
  // Rounded up, so 0.2 shows as 1 s. From 120 s on, minutes are rounded to the nearest: 149 gives
  // 2 min, 150 gives 3.
  long whole = static_cast<long>(std::ceil(seconds));
  if (whole >= 120) return std::to_string((whole + 30) / 60) + " min left";
  return std::to_string(whole) + " s left";
}

void ConsoleReport::phase_started(const PhasePlan& plan, const Progress&) {
  running_.clear();
  started_.clear();
  estimating_ = false;
  if (options_.dry_run) return;  // nothing is timed, and the plan may still be being made
  // More than half must have a recorded duration: 3 of 5 will do, 2 of 4 will not.
  estimating_ = plan.runs > 0 && plan.recorded_runs * 2 > plan.runs;
  expected_left_ = 0;
  if (!estimating_) return;
  for (const Step& step : plan.steps) {
    // A missing source never runs, so its time would stay in the sum to the end.
    if (!step.missing) expected_left_ += expected_run(plan, step);
  }
}

void ConsoleReport::source_missing(const PhasePlan& plan, const Step& step) {
  // Only compile phases print this line; the name hints hear of a missing source in every phase.
  if (plan.kind->is_compile) {
    write_out(messages_.console, {"compile: file ", echoed(messages_.console, (*plan.sources)[step.entry]), " not found\n"});
  }
  hints_.source_missing(plan, step);
}

void ConsoleReport::draw(const PhasePlan& plan, const Progress& progress) {
  Console& console = messages_.console;
  if (!console.progress || options_.dry_run || !plan.kind->command.empty()) return;
  // Nothing runs, so there is no source to name; front() below relies on this return.
  if (running_.empty()) {
    clear_progress(console);
    return;
  }
  std::string line = "[";
  line.append(std::to_string(progress.finished));
  line.push_back('/');
  line.append(std::to_string(progress.total));
  if (estimating_) {
    // Stops at 0 should finished ever pass total.
    size_t runs_left = progress.total > progress.finished ? progress.total - progress.finished : 0;
    line.append(", ");
    line.append(time_left_text(time_left(expected_left_, started_, seconds_since_start(), runs_left,
                                         options_.capacity)));
  }
  line.append("] ");
  line.append(plan.kind->announcement);
  line.append((*plan.sources)[running_.front()]);  // the one running longest
  show_progress(console, line);
}

void ConsoleReport::run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
                                 const Progress& progress) {
  Console& console = messages_.console;
  std::string_view source = (*plan.sources)[step.entry];
  // Comes before the dry run's return, so a dry run explains its lines too.
  if (options_.explain && plan.kind->command.empty()) {
    std::string object;
    derived_name_into(object, source, "o");
    explain_run(console, source, explain(source, object, step.why));
  }
  if (options_.dry_run) {
    write_out(console, {line, "\n"});
    return;
  }
  // Both vectors grow here, after the dry run has left, and the order of starting keeps the
  // longest running entry in front.
  running_.push_back(step.entry);
  started_.push_back({seconds_since_start(), expected_run(plan, step)});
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

void ConsoleReport::run_ended(const PhasePlan& plan, const Step& step, const JobResult& result, const RunEnd& end,
                              const Progress& progress) {
  auto at = std::find(running_.begin(), running_.end(), step.entry);
  if (at != running_.end()) {
    // started_ goes first, as its index is computed from at, which erasing from running_
    // invalidates.
    started_.erase(started_.begin() + (at - running_.begin()));
    running_.erase(at);
  }
  // Takes off the same expectation that phase_started added, whatever the run really took; the
  // limit at 0 absorbs rounding.
  if (estimating_) expected_left_ = std::max(0.0, expected_left_ - expected_run(plan, step));
  if (step.overwrites) report_overwrite(messages_, plan, step);
  Console& console = messages_.console;
  if (!result.captured) {
    // A run that failed unstarted because its log could not be opened.
    if (!end.log_error.empty()) write_err(console, end.log_error);
    report_failure(plan, step, result, end);
    hint_missing_tool(messages_, *plan.disk, plan.kind->tool, result);
    draw(plan, progress);
    return;
  }
  // Each run's output whole, after its announcement, with a line feed at its
  // end when it has none; without -d it went to the log.
  if (options_.display) {
    std::string head(plan.kind->announcement);
    head.append((*plan.sources)[step.entry]);
    head.push_back('\n');
    // Cleared first, or the output would begin on the status line.
    clear_progress(console);
    put_out(console, echoed(console, head));
    // Without colour the tool's escape sequences are taken out.
    put_out(console, console.colour ? spool_copy(result.out) : spool_without_escapes(result.out));
    // Empty output gets no line feed, which would otherwise show as a blank line.
    if (!result.out.empty() && !result.out.ends_with_line_feed()) put_out(console, "\n");
  }
  if (!end.log_error.empty()) write_err(console, end.log_error);
  if (!result.err.empty()) {
    clear_progress(console);
    put_err(console, console.colour ? spool_copy(result.err) : spool_without_escapes(result.err));
    if (!result.err.ends_with_line_feed()) put_err(console, "\n");
  }
  if (result.out.failed || result.err.failed) {
    // When both streams failed, only the reason for standard output is given.
    write_err(console, "txmake: output of " + std::string((*plan.sources)[step.entry]) + " was lost: " +
                           spool_failure(result.out.failed ? result.out : result.err) + "\n");
  }
  report_failure(plan, step, result, end);
  hint_missing_tool(messages_, *plan.disk, plan.kind->tool, result);
  // Drawn last, so the status line stands below all that this run printed.
  draw(plan, progress);
}

void ConsoleReport::report_failure(const PhasePlan& plan, const Step& step, const JobResult& result,
                                   const RunEnd& end) {
  if (!said_as_failed(end.verdict)) return;
  std::string place = place_text(*plan.build, messages_, plan.sources->place(step.entry));
  std::string source = echoed(messages_.console, (*plan.sources)[step.entry]);
  // With no log being written the name is left empty, so the line has no log to point to.
  std::string_view log = options_.log_writer() == LogWriter::none ? "" : plan.kind->log_name;
  FailedRun run{place, source, plan.kind->tool, log,
                end.verdict == RunVerdict::ignored, end.output_lost};
  write_err(messages_.console, failed_run_line(run, result));
}

void ConsoleReport::phase_ended(const PhasePlan& plan, const PhaseEnd& end) {
  // The phase's own error comes last, after the hints and whatever the log lost.
  clear_progress(messages_.console);
  hints_.phase_ended();
  if (!end.log_error.empty()) write_err(messages_.console, end.log_error);
  if (end.failed) report_error(messages_.console, {plan.kind->failure});
}
