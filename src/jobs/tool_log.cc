/*
 * Gets the output of a phase's tools into one log, either by a redirection added to the command
 * line or by writing spooled output through a descriptor. On the second way ready() must succeed
 * before write() has any effect, and close() ends the phase. fd_ and failed_ link these calls: a
 * failure leaves fd_ at -1 and failed_ set, so the log is not opened again.
 */
#include "jobs/tool_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "process/write_all.h"
#include "status/escapes.h"

// clean_after_shell_ reads by_shell_, so by_shell_ must stay declared before it.
ToolLog::ToolLog(std::string_view name, const PhaseSettings& settings)
    : name_(name),
      by_shell_(!settings.captured && !settings.display),
      by_txmake_(settings.captured && !settings.display),
      clean_after_shell_(by_shell_ && settings.tools_colour && !settings.dry_run) {}

ToolLog::~ToolLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ToolLog::line(std::string command) const {
  if (by_shell_) {
    command.append(" > ");
    command.append(name_);
  }
  return command;
}

bool ToolLog::ready(std::string& error) {
  // O_TRUNC empties the log at the first open only; later runs return here and add to it.
  if (fd_ >= 0) return true;
  if (failed_) return false;
  fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ >= 0) return true;
  failed_ = true;
  error = "txmake: cannot open " + name_ + ": " + std::strerror(errno) + "\n";
  return false;
}

bool ToolLog::write_text(std::string_view text, std::string& error) {
  if (fd_ < 0) return false;
  if (text.empty() || write_all(fd_, text)) return true;
  // The message is built before the close, which could change errno.
  error = "txmake: cannot write " + name_ + ": " + std::strerror(errno) + "\n";
  ::close(fd_);
  fd_ = -1;
  failed_ = true;
  return false;
}

void ToolLog::after_shell_run() {
  if (clean_after_shell_) remove_escapes_from_file(name_);
}

bool ToolLog::write(std::string_view head, const Spool& out, std::string& error) {
  if (fd_ < 0) return true;  // it failed before, and that run was the one cut short
  if (!write_text(head, error)) return false;
  // The log holds no escape code, whatever the tool sent.
  EscapeFilter filter;
  std::string piece, clean;
  for (size_t at = 0; spool_read(out, at, piece, 1 << 20) > 0; at += piece.size()) {
    clean.clear();
    filter.pass(piece, clean);
    if (!write_text(clean, error)) return false;
  }
  if (!out.empty() && !out.ends_with_line_feed()) return write_text("\n", error);
  return true;
}

bool ToolLog::close(std::string& error) {
  if (fd_ < 0) return true;
  int result = ::close(fd_);
  // Dropped even when the close failed, so that the destructor does not close the number again.
  fd_ = -1;
  if (result == 0 || failed_) return true;
  error = "txmake: cannot write " + name_ + ": " + std::strerror(errno) + "\n";
  return false;
}
