/*
 * Keeps one log per phase, filled in one of two ways. Either the shell redirects into it through
 * line(), and after_shell_run() follows, or ready() opens it, write() adds each run and close()
 * ends it. A failed open or write sets failed_ for the rest of the object's life, so ready() does
 * not try again.
 */
#include "jobs/tool_log.h"

#include <cstring>

#include "status/escapes.h"

ToolLog::ToolLog(std::string_view name, const PhaseSettings& settings, Disk& disk)
    : name_(name),
      disk_(disk),
      by_shell_(settings.log_writer() == LogWriter::shell),
      by_txmake_(settings.log_writer() == LogWriter::txmake),
      clean_after_shell_(settings.cleans_log()) {}

std::string ToolLog::line(std::string command) const {
  if (by_shell_) {
    command.append(" > ");
    command.append(name_);
  }
  return command;
}

bool ToolLog::ready(std::string& error) {
  if (file_) return true;
  // A later call leaves error untouched, so the reason is told once.
  if (failed_) return false;
  int why = 0;
  file_ = disk_.open_output(name_.c_str(), why);
  if (file_) return true;
  failed_ = true;
  error = "txmake: cannot open " + name_ + ": " + std::strerror(why) + "\n";
  return false;
}

bool ToolLog::write_text(std::string_view text, std::string& error) {
  if (!file_) return false;
  int why = 0;
  if (text.empty() || file_->write(text, why)) return true;
  error = "txmake: cannot write " + name_ + ": " + std::strerror(why) + "\n";
  file_->close(why);
  file_.reset();
  failed_ = true;
  return false;
}

void ToolLog::after_shell_run() {
  if (clean_after_shell_) remove_escapes_from_file(disk_, name_);
}

bool ToolLog::write(std::string_view head, const Spool& out, std::string& error) {
  if (!file_) return true;  // it failed before, and that run was the one cut short
  if (!write_text(head, error)) return false;
  // The log holds no escape code, whatever the tool sent.
  EscapeFilter filter;
  std::string piece, clean;
  // One filter takes the pieces in order; at moves on by the raw size, since it is an offset into
  // the spool, not into the filtered text.
  for (size_t at = 0; spool_read(out, at, piece, 1 << 20) > 0; at += piece.size()) {
    clean.clear();
    filter.pass(piece, clean);
    if (!write_text(clean, error)) return false;
  }
  // Empty output gets no line feed, so the next head follows this one directly.
  if (!out.empty() && !out.ends_with_line_feed()) return write_text("\n", error);
  return true;
}

bool ToolLog::close(std::string& error) {
  if (!file_) return true;
  int why = 0;
  bool closed = file_->close(why);
  file_.reset();
  if (closed || failed_) return true;
  error = "txmake: cannot write " + name_ + ": " + std::strerror(why) + "\n";
  return false;
}
