#include "driver/driver.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string_view>

// Each tool run of the parallel mode holds two pipes: the count stays within
// what txmake may open.
int job_ceiling() {
  struct rlimit files = {};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 4096;
  long limit = (static_cast<long>(files.rlim_cur) - 16) / 2;
  return limit < 1 ? 1 : limit > 4096 ? 4096 : static_cast<int>(limit);
}

int usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int job_count(const char* digits) {
  long count = 0;
  int limit = job_ceiling();
  for (; *digits >= '0' && *digits <= '9'; ++digits) {
    count = count * 10 + (*digits - '0');
    if (count > limit) count = limit;
  }
  if (count == 0) count = usable_processors();
  return count > limit ? limit : static_cast<int>(count);
}

int option_width(const char* argument) { return std::string_view(argument) == "--trace" ? 2 : 1; }

bool trace_request(RunOptions& options, int argc, const char* const* argv) {
  bool named = true;
  for (int i = 1; i < argc; i += option_width(argv[i])) {
    std::string_view argument = argv[i];
    std::string_view file;
    if (argument == "--trace") {
      if (i + 1 < argc) file = argv[i + 1];
    } else if (argument.starts_with("--trace=")) {
      file = argument.substr(8);
    } else {
      continue;
    }
    options.trace = !file.empty();
    options.trace_file = file;
    named = !file.empty();
  }
  return named;
}

InfoRequest info_request(int argc, const char* const* argv) {
  for (int i = 1; i < argc; i += option_width(argv[i])) {
    std::string_view argument = argv[i];
    if (argument == "--help") return InfoRequest::help;
    if (argument == "--version") return InfoRequest::version;
    if (argument == "--compdb") return InfoRequest::compdb;
  }
  return InfoRequest::none;
}

void set_option(RunOptions& options, const char* argument) {
  if (argument[0] != '-') return;
  if (argument[1] == '-') {
    std::string_view name = argument;
    if (name == "--explain") options.explain = true;
    return;
  }
  switch (argument[1]) {
    case 'a': options.assemble = true; break;
    case 'c': options.compile = true; break;
    case 'd': options.display = true; break;
    case 'f': options.force = true; break;
    case 'i': options.ignore_errors = true; break;
    case 'k': options.keep = true; break;
    case 'l': options.link = true; break;
    case 'j':
      options.jobs = job_count(argument + 2);
      options.jobs_given = true;
      options.jobs_number = argument[2] >= '0' && argument[2] <= '9' && options.jobs > 0 &&
                            !(argument[2] == '0' && argument[3] == '\0');
      break;
    case 'n': options.dry_run = true; break;
    default: break;
  }
}
