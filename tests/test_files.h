#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>

// Files for the tests: a fresh working directory, and writing and reading
// files with their bytes unchanged.

// A fresh directory that the test works in; removed again at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "txmake-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_;
};

// Writes a file and sets its modification time to a fixed base plus seconds.
// The base is taken once for the whole test program: taken at each write, two
// files written either side of a second's turn would be a second apart.
inline std::filesystem::file_time_type fixed_base() {
  static const auto base = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() -
                                                                    std::chrono::hours(24));
  return base;
}

inline void write_file(const std::filesystem::path& path, const std::string& content, int seconds = 0) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  std::filesystem::last_write_time(path, fixed_base() + std::chrono::seconds(seconds));
}

// The file's bytes; "" when it cannot be read (a /proc file of a process
// that ended while it was read fails the read itself).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return "";
  }
}

// Returns once the clock that dates files has moved on by two of its ticks,
// so that a run started now sees every file written before as surely older
// than its start (a file of the tick a run starts in may be from after it,
// and is judged as such: that case has its own tests on the memory disk).
inline void past_the_clock_tick() {
  struct timespec start {}, resolution {}, now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &start);
  clock_getres(CLOCK_REALTIME_COARSE, &resolution);
  const long long tick = resolution.tv_sec * 1000000000LL + resolution.tv_nsec;
  const long long until = start.tv_sec * 1000000000LL + start.tv_nsec + 2 * tick;
  do {
    const struct timespec pause = {0, 200000};
    nanosleep(&pause, nullptr);
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec * 1000000000LL + now.tv_nsec <= until);
}
