/*
 * Queues txmake's text and tools' output for two descriptors and keeps the order in which it was
 * said, although each has its own queue. The put functions flush the other queue before they add
 * to theirs; the write and report functions first erase the status line, then put, then flush when
 * due. A caller that uses put_out or put_err directly has to clear the status line itself.
 * progress_shown records whether there is a line to erase.
 */
#include "status/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "process/event_loop.h"
#include "status/text_width.h"

namespace {

constexpr std::string_view erase_line = "\r\x1b[K";

// At least 1 in both cases, so show_progress can subtract a column without wrapping below zero.
size_t terminal_width(int fd) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Writes what is queued for the other output before anything is queued for
// this one. A flush cut short by an interrupt leaves both queued; the end
// of the run writes them as it can.
void after_other(Console& console, const Channel& other) {
  // A descriptor of -1 can never be drained, so its queue does not cause a flush.
  if (other.fd >= 0 && !channel_idle(other)) flush_out(console);
}

void flush_if_due(Console& console) {
  if (console.terminal || console.out.queued >= 64 * 1024) flush_out(console);
}

}  // namespace

void put_out(Console& console, std::string_view text) {
  // Empty text must not force out what the other output has queued.
  if (text.empty()) return;
  after_other(console, console.err);
  channel_put(console.out, text);
}

void put_err(Console& console, std::string_view text) {
  if (text.empty()) return;
  after_other(console, console.out);
  channel_put(console.err, text);
}

void put_out(Console& console, Spool&& spool) {
  if (spool.empty()) return;
  after_other(console, console.err);
  channel_put_spool(console.out, std::move(spool));
}

void put_err(Console& console, Spool&& spool) {
  if (spool.empty()) return;
  after_other(console, console.out);
  channel_put_spool(console.err, std::move(spool));
}

void write_out(Console& console, std::initializer_list<std::string_view> pieces) {
  clear_progress(console);
  for (std::string_view piece : pieces) put_out(console, piece);
  flush_if_due(console);
}

// Normally one queue at most holds text, since each put flushes the other first, so draining out
// before err does not reorder anything.
bool flush_out(Console& console) { return drain_outputs({&console.out, &console.err}, console.stopping); }

void write_err(Console& console, std::string_view text) {
  if (text.empty()) return;
  clear_progress(console);
  put_err(console, text);
  flush_out(console);
}

void show_progress(Console& console, std::string_view line) {
  if (!console.progress) return;
  // One column stays free: a line that fills the last one wraps on some terminals.
  std::string shown = "\r";
  // At 80 columns the line is cut to 79. The carriage return draws over the old line, and the
  // erase code after the text removes what a longer old line left behind.
  shown += printable_line(line, terminal_width(console.out.fd) - 1);
  shown += "\x1b[K";
  put_out(console, shown);
  console.progress_shown = true;
  flush_out(console);
}

void clear_progress(Console& console) {
  if (!console.progress_shown) return;
  console.progress_shown = false;
  put_out(console, erase_line);
  flush_out(console);
}

void keep_progress(Console& console) {
  if (!console.progress_shown) return;
  console.progress_shown = false;
  // A line feed in place of the erase code leaves the last status readable above the tool's
  // output.
  put_out(console, "\n");
  flush_out(console);
}

std::string echoed(const Console& console, std::string_view text) {
  return console.terminal ? visible_text(text) : std::string(text);
}

void report_error(Console& console, std::initializer_list<std::string_view> message) {
  clear_progress(console);
  put_out(console, "\nERROR: ");
  for (std::string_view piece : message) put_out(console, piece);
  flush_if_due(console);
}

void report_at(Messages& messages, Severity severity, std::string_view place, std::string_view message,
               std::string_view hint) {
  Console& console = messages.console;
  // An error without a place has no line on standard error, so it must still go to standard
  // output, even on one terminal.
  bool shown_once = severity == Severity::error && !place.empty() && console.terminal && console.one_file;
  // Or-ed in, so a later warning or note does not clear an earlier error.
  messages.run_failed |= severity == Severity::error;
  if (severity == Severity::error && !shown_once) report_error(console, {message});
  if (severity == Severity::error && place.empty()) return;
  std::string line(place.empty() ? std::string_view("txmake") : place);
  line.append(severity == Severity::error ? ": error: " : severity == Severity::warning ? ": warning: " : ": note: ");
  // The message's own line feed would put the hint on a second line; one is added again at the
  // end.
  if (message.ends_with('\n')) message.remove_suffix(1);
  line.append(message);
  if (!hint.empty()) line.append("; ").append(hint);
  line.push_back('\n');
  write_err(console, line);
}
