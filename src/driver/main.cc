#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "driver/driver.h"
#include "process/signals.h"

namespace {

// A closed standard descriptor would be handed to the next file txmake
// opens (txmake.tmp, say), and its output would land there. Fill the gap
// with /dev/null; a closed standard output counts as lost output.
bool standard_descriptors_open() {
  bool stdout_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) stdout_open = false;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  return stdout_open;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away or a file-size limit must not kill txmake in the
  // middle of a build; the lost output shows in the exit status instead.
  install_signal_handlers();
  RunState state;
  if (!standard_descriptors_open()) state.status.lost = true;
  state.status.terminal = isatty(1) == 1;
  const char* term = getenv("TERM");
  state.status.progress = state.status.terminal && term && *term && std::strcmp(term, "dumb") != 0;
  int status = run_txmake(state, argc, argv);
  if (state.status.lost) {
    static const char message[] = "txmake: standard output could not be written\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
  }
  return status;
}
