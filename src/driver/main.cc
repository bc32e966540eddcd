#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <exception>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/driver.h"
#include "process/signals.h"

namespace {

// A closed standard descriptor would be handed to the next file txmake
// opens (txmake.tmp, say), and its output would land there. Fill the gap
// with /dev/null; a closed standard output counts as lost output. A closed
// standard error gets /dev/full instead, so that what txmake or a tool says
// there fails as it does with 2>/dev/full: the run ends with status 1 and
// says so on standard output. Where there is no /dev/full, standard error
// counts as lost at once.
bool standard_descriptors_open(bool& stderr_lost) {
  bool stdout_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) stdout_open = false;
    int null_fd = fd == 2 ? open("/dev/full", O_WRONLY) : -1;
    if (fd == 2 && null_fd < 0) stderr_lost = true;
    if (null_fd < 0) null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  return stdout_open;
}

// Memory so short that even the runtime's reserve for exceptions could not
// be had (ulimit -v a little above what the program needs to load) turns
// the first failed allocation into a call of terminate without an
// exception: it is said as any other lack of memory is.
[[noreturn]] void on_terminate() {
  bool out_of_memory = false;
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
    }
  } else {
    void* room = std::malloc(4096);
    out_of_memory = room == nullptr;
    std::free(room);
  }
  if (out_of_memory) {
    static const char message[] = "txmake: out of memory\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
  }
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(on_terminate);
  // A reader that goes away or a file-size limit must not kill txmake in the
  // middle of a build; the lost output shows in the exit status instead.
  install_signal_handlers();
  // Display widths of the status line follow the user's locale; nothing
  // else does (the makefile reader lowers only A to Z).
  setlocale(LC_CTYPE, "");
  RunState state;
  Console& console = state.messages.console;
  bool stderr_lost = false;
  if (!standard_descriptors_open(stderr_lost)) console.out.failed = true;
  if (stderr_lost) console.err.failed = true;
  console.terminal = isatty(1) == 1;
  struct stat out_st, err_st;
  console.one_file = fstat(1, &out_st) == 0 && fstat(2, &err_st) == 0 && out_st.st_dev == err_st.st_dev &&
                     out_st.st_ino == err_st.st_ino;
  const char* term = getenv("TERM");
  console.progress = console.terminal && term && *term && std::strcmp(term, "dumb") != 0;
  // Colour for a console that is a smart terminal on both outputs, unless
  // NO_COLOR says no: the tools are asked through CLICOLOR_FORCE (the host
  // txcc then asks gcc), and what they send passes to the terminal.
  const char* no_colour = getenv("NO_COLOR");
  console.colour = console.progress && isatty(2) == 1 && !(no_colour && *no_colour);
  if (console.colour && !getenv("CLICOLOR_FORCE")) setenv("CLICOLOR_FORCE", "1", 1);
  const char* force = getenv("CLICOLOR_FORCE");
  console.tools_colour = force && *force && std::strcmp(force, "0") != 0;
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
