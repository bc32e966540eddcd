#include "status/status.h"

#include <cerrno>
#include <unistd.h>

void write_out(Status& status, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) status.pending.append(piece);
  if (status.terminal || status.pending.size() >= 64 * 1024) flush_out(status);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void flush_out(Status& status) {
  if (status.fd < 0 || status.pending.empty()) return;
  if (!write_all(status.fd, status.pending)) status.lost = true;
  status.pending.clear();
}

void report_error(Status& status, std::initializer_list<std::string_view> message) {
  write_out(status, {"\nERROR: "});
  for (std::string_view piece : message) status.pending.append(piece);
  write_out(status, {});
  status.run_failed = true;
}
