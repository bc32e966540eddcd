/*
 * Gathers standard output in status.pending and writes it in large pieces, while standard error is
 * written directly once pending has been flushed, which keeps the two in order. The progress line
 * also passes through pending, and progress_shown makes write_out and write_err erase it before
 * other text.
 */
#include "status/status.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::string_view erase_line = "\r\x1b[K";

size_t terminal_width(int fd) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The longest start of text that takes at most columns places, cut between
// characters, not inside one (UTF-8 continuation bytes take no place).
std::string_view cut_to(std::string_view text, size_t columns) {
  // Cutting "aéb" (four bytes) to 2 columns counts 'a' and the first byte of 'é', skips its second
  // byte and stops at 'b', giving the first three bytes. Each character counts as one column,
  // whatever its width on screen.
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && ++used > columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void write_out(Status& status, std::initializer_list<std::string_view> pieces) {
  clear_progress(status);
  for (std::string_view piece : pieces) status.pending.append(piece);
  if (status.terminal || status.pending.size() >= 64 * 1024) flush_out(status);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the text, hence the loop; a result of 0 counts as failure, so
    // it can't go round forever.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void flush_out(Status& status) {
  if (status.fd < 0 || status.pending.empty()) return;
  // After a failure the text is dropped and not tried again; lost is what remembers it. With fd -1
  // the return above comes first, so pending is kept.
  if (!write_all(status.fd, status.pending)) status.lost = true;
  status.pending.clear();
}

void write_err(Status& status, std::string_view text) {
  if (text.empty()) return;
  clear_progress(status);
  // This has to come before the write below, or earlier standard output would appear after the
  // error text.
  flush_out(status);
  if (status.err_fd >= 0) write_all(status.err_fd, text);
}

void show_progress(Status& status, std::string_view line) {
  if (!status.progress) return;
  status.pending.append("\r");
  // One column stays free: a line that fills the last one wraps on some terminals.
  status.pending.append(cut_to(line, terminal_width(status.fd) - 1));
  // Removes what is left of a longer line drawn before.
  status.pending.append("\x1b[K");
  status.progress_shown = true;
  flush_out(status);
}

void clear_progress(Status& status) {
  if (!status.progress_shown) return;
  status.progress_shown = false;
  status.pending.append(erase_line);
  flush_out(status);
}

void report_error(Status& status, std::initializer_list<std::string_view> message) {
  write_out(status, {"\nERROR: "});
  for (std::string_view piece : message) status.pending.append(piece);
  // No pieces are added here; the call is made for its flush rule, which the pieces appended
  // directly to pending have not yet gone through.
  write_out(status, {});
  status.run_failed = true;
}
