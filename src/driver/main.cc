#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "driver/driver.h"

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
  // A reader that goes away must not kill txmake in the middle of a build;
  // the lost output shows in the exit status instead. Tools get SIGPIPE back.
  signal(SIGPIPE, SIG_IGN);
  RunState state;
  if (!standard_descriptors_open()) state.status.lost = true;
  int status = run_txmake(state, argc, argv);
  if (state.status.lost) {
    static const char message[] = "txmake: standard output could not be written\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
  }
  return status;
}
