/*
 * Gathers output in memory and writes it once 64 KiB are pending or a flush is asked for; a failed
 * write shows only in the lost flag.
 */
#include "driver/output.h"

#include <cerrno>
#include <unistd.h>

void write_out(Output& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.pending.append(piece);
  if (out.pending.size() >= 64 * 1024) flush_out(out);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the text; the loop goes on with the remainder.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void flush_out(Output& out) {
  if (out.fd < 0) return;
  if (!write_all(out.fd, out.pending)) out.lost = true;
  // Cleared even after a failure, so lost text is not tried again.
  out.pending.clear();
}
