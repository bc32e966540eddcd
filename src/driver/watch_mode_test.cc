#include "driver/driver.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <gtest/gtest.h>

#include "test_files.h"

namespace {

const std::string banner_text =
    "txmake Tarvex Maker version 1.58 (13 Sep 2003)\n"
    "Build driver for the txcc, txasm and txlink cross toolchain\n";

// inotify at a limit of one watch: the first is had, every later one is
// refused as the kernel refuses it; the limit reads 1.
int watches_given = 0;
int one_watch_only(int fd, const char* path, uint32_t mask) {
  if (watches_given++ == 0) return system_inotify_calls().add_watch(fd, path, mask);
  errno = ENOSPC;
  return -1;
}
std::string limit_of_one(const char* path) {
  return std::string(path) == "/proc/sys/fs/inotify/max_user_watches" ? "1" : system_inotify_calls().setting(path);
}

// The limit of inotify watches reached: txmake says which limit it met and
// how to raise it, and exits 1 after the first build instead of watching
// too little.
TEST(Watch, AWatchLimitOfOneIsAnErrorThatSaysHowToRaiseIt) {
  TempDir dir;
  write_file("p.mak", "[compile]\na.c\nsrc/b.c\n");  // two folders: two watches at least
  write_file("a.c", "");
  write_file("src/b.c", "");
  write_file("a.o", "", 10);  // up to date: the build runs no tool
  write_file("src/b.o", "", 10);
  int out = ::open("out", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open("err", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  Console settings;
  settings.out.fd = out;
  settings.err.fd = err;
  InotifyCalls calls = system_inotify_calls();
  calls.add_watch = one_watch_only;
  calls.setting = limit_of_one;
  watches_given = 0;
  const char* argv[] = {"txmake", "--watch", "-c", "p", nullptr};
  struct {
    std::string out, err;
    int status;
  } result;
  result.status = watch_and_build(settings, parse_command_line(4, argv), calls);
  ::close(out);
  ::close(err);
  result.out = read_file("out");
  result.err = read_file("err");
  EXPECT_EQ(watches_given, 2);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, banner_text);
  EXPECT_NE(result.err.find("the limit of inotify watches is reached (fs.inotify.max_user_watches is 1); raise it, "
                            "for instance with: sudo sysctl fs.inotify.max_user_watches=524288\n"),
            std::string::npos)
      << result.err;
}

}  // namespace
