/*
 * Loops over write until the whole text is out, resuming after short writes and interrupting
 * signals.
 */
#include "process/write_all.h"

#include <cerrno>
#include <unistd.h>

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
