#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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
