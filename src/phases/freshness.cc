#include "phases/freshness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "phases/derived_names.h"

long long object_newer_by(const std::string& object, time_t source_mtime) {
  struct stat st;
  if (::stat(object.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtime) - static_cast<long long>(source_mtime);
}

long long newer_by(std::string_view source, char suffix) {
  std::string name(source);
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return 0;
  return object_newer_by(derived_name(source, std::string_view(&suffix, 1)), st.st_mtime);
}

bool needs_rebuild(std::string_view source, const SourceProbe& probe, bool force, std::string& object) {
  if (force || !probe.mtime) return true;
  derived_name_into(object, source, "o");
  return object_newer_by(object, *probe.mtime) <= 0;
}

SourceProbe probe_source(const char* name) {
  SourceProbe probe;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return probe;
  struct stat st;
  bool have_status = ::fstat(fd, &st) == 0;
  ::close(fd);
  // A folder opens for reading too, but is no source (nor a makefile).
  if (have_status && S_ISDIR(st.st_mode)) return probe;
  probe.exists = true;
  if (have_status) probe.mtime = st.st_mtime;
  return probe;
}

bool source_exists(const char* name) { return probe_source(name).exists; }

void delete_empty_error_file(std::string_view source) {
  std::string name = derived_name(source, "err");
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return;
  if (st.st_size == 0) ::unlink(name.c_str());
}
