#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <fcntl.h>
#include <sys/stat.h>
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
  // Display widths of the status line follow the user's locale; nothing
  // else does (the makefile reader lowers only A to Z).
  setlocale(LC_CTYPE, "");
  RunState state;
  Console& console = state.messages.console;
  if (!standard_descriptors_open()) console.out.failed = true;
  console.terminal = isatty(1) == 1;
  struct stat out_st, err_st;
  console.one_file = fstat(1, &out_st) == 0 && fstat(2, &err_st) == 0 && out_st.st_dev == err_st.st_dev &&
                     out_st.st_ino == err_st.st_ino;
  const char* term = getenv("TERM");
  console.progress = console.terminal && term && *term && std::strcmp(term, "dumb") != 0;
  int status = run_txmake(state, argc, argv);
  if (console.out.failed) {
    static const char message[] = "txmake: standard output could not be written\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
  }
  if (console.err.failed) {
    // Standard error is gone: this is the one place left to say so.
    static const char message[] = "txmake: standard error could not be written\n";
    ssize_t ignored = write(1, message, sizeof message - 1);
    (void)ignored;
  }
  return status;
}
