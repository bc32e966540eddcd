#include "driver/output.h"

#include <cerrno>
#include <unistd.h>

void write_out(Output& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.pending.append(piece);
  if (out.pending.size() >= 64 * 1024) flush_out(out);
}

void flush_out(Output& out) {
  if (out.fd < 0) return;
  size_t done = 0;
  while (done < out.pending.size()) {
    ssize_t n = ::write(out.fd, out.pending.data() + done, out.pending.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.lost = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  out.pending.clear();
}
