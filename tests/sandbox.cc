#include "sandbox.h"

#include "test_files.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

Sandbox::Sandbox(Tools tools) {
  // mkdtemp replaces the six X in place, so the pattern must be a writable string and not a
  // temporary path.
  std::string pattern = (fs::temp_directory_path() / "txmake-e2e-XXXXXX").string();
  root = mkdtemp(pattern.data());
  work = root / "work";
  fs::create_directories(work);
  if (tools == Tools::standin) {
    bin = root / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"txcc", "txasm", "txlink"}) fs::copy_file(fs::path(STANDIN_DIR) / "tool.sh", bin / tool);
  } else {
    bin = tools == Tools::host ? fs::path(HOST_TOOLCHAIN_DIR) : fs::path(TOOLCHAIN_DIR) / "cc65";
  }
  std::ofstream(root / "calls");
}

std::string tool_path(const std::string& tool) {
  // "host/txcc" loses its first five characters and becomes txcc under HOST_TOOLCHAIN_DIR, while
  // "cc65/txasm" keeps its folder under TOOLCHAIN_DIR.
  if (tool.starts_with("host/")) return (fs::path(HOST_TOOLCHAIN_DIR) / tool.substr(5)).string();
  return (fs::path(TOOLCHAIN_DIR) / tool).string();
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // A test may have made a folder unwritable; make it writable to remove it.
  for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // The iterator opens a folder only when it is incremented, so the permissions added here are
    // in place before it descends.
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root, ignored);
}

void Sandbox::write(const std::string& path, const std::string& content, int seconds) const {
  write_file(work / path, content, seconds);
}

std::string Sandbox::calls() const { return read_file(root / "calls"); }

std::vector<ProcessId> Sandbox::waiting_processes() const {
  std::vector<ProcessId> processes;
  std::ifstream in(root / "calls.pids");
  // A missing file, or a pid without its start time after it, ends the loop; with no file the list
  // is empty.
  for (ProcessId p; in >> p.pid >> p.start_time;) processes.push_back(p);
  return processes;
}

namespace {

// Still running: the pid is there, with the same start time, and is no
// zombie waiting for its new parent to reap it.
bool still_running(const ProcessId& process) {
  std::string stat = read_file("/proc/" + std::to_string(process.pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or ')', so the fields are
  // counted from the last ')'. An ended process reads as "" and has none.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string field, state;
  fields >> state;
  for (int i = 4; i < 22; ++i) fields >> field;  // fields 4 to 21 after the state (field 3)
  unsigned long long start_time = 0;
  fields >> start_time;
  return state != "Z" && start_time == process.start_time;
}

}  // namespace

bool processes_gone(const std::vector<ProcessId>& processes, int seconds) {
  // One deadline covers the whole list, not each process. A process is looked at before the clock,
  // so even 0 seconds gives one check.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (const ProcessId& process : processes) {
    while (still_running(process)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(10000);
    }
  }
  return true;
}

void expect_files(const Sandbox& box, const std::vector<std::string>& after) {
  std::vector<std::string> expected_names;
  // Only the first '=' splits an item: "a.txt=x=1" is the path a.txt with the content x=1. Without
  // '=' the whole item is the name and its content is not compared.
  for (const std::string& item : after) expected_names.push_back(item.substr(0, item.find('=')));
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(box.files(), expected_names);
  for (const std::string& item : after) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    EXPECT_EQ(read_file(box.work / item.substr(0, eq)), item.substr(eq + 1)) << item.substr(0, eq);
  }
}

std::vector<std::string> Sandbox::files() const {
  std::vector<std::string> names;
  for (auto& entry : fs::recursive_directory_iterator(work)) {
    std::error_code unresolved;  // a link that loops is no folder
    // Folders are left out, so an empty one goes unnoticed, but a link whose target is gone is
    // listed.
    if (!entry.is_directory(unresolved)) names.push_back(entry.path().lexically_relative(work).string());  // links not resolved
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Sandbox::copy_in(const fs::path& folder) const {
  for (auto& entry : fs::recursive_directory_iterator(folder)) {
    // Goes through write, which makes the parent folders; empty folders and permissions are not
    // carried over.
    if (entry.is_regular_file()) write(fs::relative(entry.path(), folder).string(), read_file(entry.path()));
  }
}

std::string run_in(const Sandbox& box, const std::string& command, int* status) {
  std::string line = "cd '" + box.work.string() + "' && " + command + " 2>&1";
  std::string output;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  // Read to the end before pclose, or a command with much output could block on a full pipe or be
  // ended by SIGPIPE.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

RunResult run_txmake_in(const Sandbox& box, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env, StdoutMode mode,
                        int timeout_seconds, long file_size_limit) {
  fs::path out_path = box.root / "stdout", err_path = box.root / "stderr";
  std::string path_value = box.bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  std::vector<std::string> environment = {"PATH=" + path_value, "STANDIN_CALLS=" + (box.root / "calls").string(),
                                          "HOME=" + box.root.string(), "LC_ALL=C"};
  // A variable given again (PATH) takes the place of the default one.
  for (auto& [name, value] : env) {
    // The "=" is part of the match, so PATH does not replace a variable whose name only begins
    // with PATH.
    auto same = std::find_if(environment.begin(), environment.end(),
                             [&](const std::string& item) { return item.starts_with(name + "="); });
    if (same != environment.end()) {
      *same = name + "=" + value;
    } else {
      environment.push_back(name + "=" + value);
    }
  }
  const char* probe_threads = getenv("TXMAKE_PROBE_THREADS");  // the whole suite can be run with the threaded probe
  // The child gets only this list and inherits nothing, so the setting must be passed on by hand;
  // a value from the test wins.
  if (probe_threads && std::none_of(env.begin(), env.end(), [](auto& e) { return e.first == "TXMAKE_PROBE_THREADS"; }))
    environment.push_back(std::string("TXMAKE_PROBE_THREADS=") + probe_threads);
  std::vector<char*> envp;
  // These pointers reach into the strings of environment, so nothing may be added to it from here
  // on.
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {"txmake"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& item : argv_text) argv.push_back(item.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, as a shell gives a job: Ctrl-C goes to it
    // 125 and 126 mark a failure before txmake started: no working directory, or a failed execve.
    if (chdir(box.work.c_str()) != 0) _exit(125);
    int in = open("/dev/null", O_RDONLY);
    // Opened in every mode, so that the file is emptied and the text of an earlier run is not read
    // as this one's.
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(err, 2);
    if (mode == StdoutMode::closed) {
      close(1);
    } else if (mode == StdoutMode::merged) {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Both descriptors share one open file and its offset, so the two outputs follow each other
      // instead of overwriting.
      dup2(out, 1);
      dup2(out, 2);
    } else {
      int out = mode == StdoutMode::full ? open("/dev/full", O_WRONLY)
                                         : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      if (mode == StdoutMode::error_full) dup2(open("/dev/full", O_WRONLY), 2);
      if (mode == StdoutMode::error_closed) close(2);
    }
    // Comes after the dup2 calls, since it also closes the descriptors they copied from.
    for (int fd = 3; fd < 64; ++fd) close(fd);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (file_size_limit > 0) {
      // Setting the hard limit as well keeps an unprivileged child from raising it; the limits and
      // the alarm outlast execve.
      struct rlimit size = {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    alarm(static_cast<unsigned>(timeout_seconds));  // a hang ends as SIGALRM
    execve(TXMAKE_BINARY, argv.data(), envp.data());
    _exit(126);
  }
  RunResult result;
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 1 stays 1; a timeout by SIGALRM (14) gives 142.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  // In the modes closed and full this run does not write out_path, which may still hold an earlier
  // run's text, so out stays empty.
  if (mode == StdoutMode::capture || mode == StdoutMode::merged || mode == StdoutMode::error_full ||
      mode == StdoutMode::error_closed) {
    result.out = read_file(out_path);
  }
  result.err = read_file(err_path);
  return result;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, and repeated lines are kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool have_program(const char* program) {
  // Searches the PATH of the test program, not the bin folder of a sandbox.
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}
