#include "report/console_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

ConsoleReport::~ConsoleReport() {
  if (log_fd_ >= 0) ::close(log_fd_);
}

void ConsoleReport::phase_started(const PhasePlan&, const Progress&) {
  running_.clear();
  log_failed_ = false;
}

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

bool ConsoleReport::run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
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
    return true;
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
    return true;
  }
  if (!options_.display && log_fd_ < 0 && !log_failed_) {
    log_name_.assign(plan.kind->log_name);
    log_fd_ = ::open(log_name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd_ < 0) {
      log_failed_ = true;
      write_err(console, "txmake: cannot open " + log_name_ + ": " + std::strerror(errno) + "\n");
    }
  }
  if (!options_.display && log_fd_ < 0) {
    running_.pop_back();
    return false;  // as the shell's redirection would fail
  }
  draw(plan, progress);
  return true;
}

void ConsoleReport::write_log(std::string_view text) {
  if (log_fd_ < 0 || text.empty()) return;
  if (!write_all(log_fd_, text)) {
    int error = errno;
    ::close(log_fd_);
    log_fd_ = -1;
    log_failed_ = true;
    write_err(messages_.console, "txmake: cannot write " + log_name_ + ": " + std::strerror(error) + "\n");
    messages_.output_lost = true;
    log_cut_ = true;
  }
}

void ConsoleReport::write_log(const Spool& spool) {
  std::string piece;
  for (size_t at = 0; log_fd_ >= 0 && spool_read(spool, at, piece, 1 << 20) > 0; at += piece.size()) write_log(piece);
}

void ConsoleReport::run_ended(const PhasePlan& plan, const Step& step, JobResult& result, const Progress& progress) {
  auto at = std::find(running_.begin(), running_.end(), step.entry);
  if (at != running_.end()) running_.erase(at);
  if (step.overwrites) report_overwrite(messages_, plan, step);
  if (!result.captured) {
    hint_missing_tool(messages_, plan.kind->tool, result);
    draw(plan, progress);
    return;
  }
  Console& console = messages_.console;
  std::string head(plan.kind->announcement);
  head.append((*plan.sources)[step.entry]);
  head.push_back('\n');
  // Each run's output whole, after its announcement, with a line feed at its
  // end when it has none.
  bool open_line = !result.out.empty() && !result.out.ends_with_line_feed();
  bool spool_lost = result.out.failed || result.err.failed;
  if (options_.display) {
    clear_progress(console);
    put_out(console, echoed(console, head));
    put_out(console, std::move(result.out));
    if (open_line) put_out(console, "\n");
  } else {
    write_log(head);
    write_log(result.out);
    if (open_line) write_log("\n");
  }
  if (!result.err.empty()) {
    bool open_err = !result.err.ends_with_line_feed();
    clear_progress(console);
    put_err(console, std::move(result.err));
    if (open_err) put_err(console, "\n");
  }
  if (spool_lost) {
    write_err(console, "txmake: output of " + std::string((*plan.sources)[step.entry]) + " was lost: no room for it\n");
    messages_.output_lost = true;
    log_cut_ = true;
  }
  // A log cut short fails the run, as the shell's failed write fails the
  // tool in the serial mode.
  if (log_cut_ && result.status == 0) result.status = 1;
  log_cut_ = false;
  hint_missing_tool(messages_, plan.kind->tool, result);
  draw(plan, progress);
}

void ConsoleReport::phase_ended(const PhasePlan& plan, bool failed) {
  clear_progress(messages_.console);
  if (log_fd_ >= 0) {
    if (::close(log_fd_) != 0 && !log_failed_) {
      write_err(messages_.console, "txmake: cannot write " + log_name_ + ": " + std::strerror(errno) + "\n");
      messages_.output_lost = true;
    }
    log_fd_ = -1;
  }
  if (failed) report_error(messages_, {plan.kind->failure});
}
