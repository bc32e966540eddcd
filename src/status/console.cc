#include "status/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "process/subprocess.h"
#include "status/text_width.h"

namespace {

constexpr std::string_view erase_line = "\r\x1b[K";

size_t terminal_width(int fd) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

void write_out(Console& console, std::initializer_list<std::string_view> pieces) {
  clear_progress(console);
  for (std::string_view piece : pieces) channel_put(console.out, piece);
  if (console.terminal || console.out.queued >= 64 * 1024) flush_out(console);
}

bool flush_out(Console& console) { return drain_outputs({&console.out, &console.err}); }

void write_err(Console& console, std::string_view text) {
  if (text.empty()) return;
  clear_progress(console);
  flush_out(console);
  channel_put(console.err, text);
  flush_out(console);
}

void show_progress(Console& console, std::string_view line) {
  if (!console.progress) return;
  channel_put(console.out, "\r");
  // One column stays free: a line that fills the last one wraps on some terminals.
  channel_put(console.out, printable_line(line, terminal_width(console.out.fd) - 1));
  channel_put(console.out, "\x1b[K");
  console.progress_shown = true;
  flush_out(console);
}

void clear_progress(Console& console) {
  if (!console.progress_shown) return;
  console.progress_shown = false;
  channel_put(console.out, erase_line);
  flush_out(console);
}

void keep_progress(Console& console) {
  if (!console.progress_shown) return;
  console.progress_shown = false;
  channel_put(console.out, "\n");
  flush_out(console);
}

std::string echoed(const Console& console, std::string_view text) {
  return console.terminal ? visible_text(text) : std::string(text);
}

void report_error(Messages& messages, std::initializer_list<std::string_view> message) {
  write_out(messages.console, {"\nERROR: "});
  for (std::string_view piece : message) channel_put(messages.console.out, piece);
  write_out(messages.console, {});
  messages.run_failed = true;
}
