// txmake with the host toolchain compiling through ccache: nothing in the
// commands it runs ties a compile to the folder it runs in, so a second clone
// of a project at another path takes every object from the cache, a local one
// or remote storage on a redis server that the test starts on 127.0.0.1 and
// stops by its pid, whatever the outcome. Skipped where ccache (or
// redis-server) is not installed, unless TXMAKE_REQUIRE_TOOLCHAIN is set, as
// it is in CI.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// A small project of its own: five sources, one of them in a folder below,
// over two headers in include/; the program prints a sum of what they make.
const int source_count = 5;
const std::string program_output = "70\n";

void lay_out_project(const Sandbox& box, const std::string& options) {
  box.write("include/table.h", "#ifndef TABLE_H\n#define TABLE_H\nint value_at(int i);\n#endif\n");
  box.write("include/sum.h", "#ifndef SUM_H\n#define SUM_H\n#include \"table.h\"\nint sum_to(int n);\n#endif\n");
  box.write("src/table.c", "#include \"table.h\"\nint value_at(int i) { return 2 * i; }\n");
  box.write("src/sum.c", "#include \"sum.h\"\nint sum_to(int n) {\n  int s = 0;\n"
                         "  for (int i = 0; i < n; ++i) s += value_at(i);\n  return s;\n}\n");
  box.write("src/lib/twice.c", "int twice(int x) { return 2 * x; }\n");
  box.write("src/lib/half.c", "int half(int x) { return x / 2; }\n");
  box.write("src/main.c",
            "#include <stdio.h>\n#include \"sum.h\"\nint twice(int x);\nint half(int x);\n"
            "int main(void) {\n  printf(\"%d\\n\", twice(half(sum_to(5))) + 50);\n  return 0;\n}\n");
  box.write("p.mak", "[globalcompile]\n" + options +
                         "\n[compile]\nsrc/main.c\nsrc/sum.c\nsrc/table.c\nsrc/lib/twice.c\nsrc/lib/half.c\n"
                         "[link]\nsrc/main.o src/sum.o src/table.o src/lib/twice.o src/lib/half.o\n[output]\nprog\n");
}

// ccache's counters for the cache in folder, by name; scratch is a file to
// hold them.
std::map<std::string, long> ccache_stats(const fs::path& folder, const fs::path& scratch) {
  std::string command = "CCACHE_DIR='" + folder.string() + "' ccache --print-stats > '" + scratch.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::string text = read_file(scratch);
  std::map<std::string, long> stats;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t tab = line.find('\t');
    if (tab != std::string::npos) stats[line.substr(0, tab)] = std::atol(line.c_str() + tab + 1);
    start = end + 1;
  }
  return stats;
}

long hits(std::map<std::string, long>& stats) {
  return stats["direct_cache_hit"] + stats["preprocessed_cache_hit"];
}

using Env = std::vector<std::pair<std::string, std::string>>;

// The environment of a build through ccache with its cache in folder; txmake
// runs with a few variables alone, so nothing else of ccache's settings
// comes from the machine's environment.
Env ccache_env(const fs::path& folder, const fs::path& config) {
  return {{"TXCC_CC", "ccache cc"}, {"CCACHE_DIR", folder.string()}, {"CCACHE_CONFIGPATH", config.string()}};
}

class Ccache : public testing::Test {
 protected:
  void SetUp() override {
    NEED("ccache");
    NEED("cc");
    write_file(first.root / "ccache.conf", "");
  }

  // A build of box; the program must print program_output.
  void build(const Sandbox& box, const Env& env) {
    RunResult result = run_txmake_in(box, {"p"}, env, StdoutMode::capture, 120);
    ASSERT_EQ(result.status, 0) << result.out << result.err << read_file(box.work / "txmakecomp.log");
    int status = -1;
    EXPECT_EQ(run_in(box, "./prog", &status), program_output);
    last_err = result.err;
  }

  fs::path cache(const std::string& name) const { return first.root / name; }
  std::map<std::string, long> stats_of(const std::string& name) const {
    return ccache_stats(cache(name), first.root / "stats");
  }
  fs::path config() const { return first.root / "ccache.conf"; }

  Sandbox first{Tools::host}, second{Tools::host};  // two clones, at two paths
  std::string last_err;
};

// A second clone at another path compiles nothing: every source is a hit.
TEST_F(Ccache, SecondCloneHitsEverySource) {
  ASSERT_NE(first.work, second.work);
  lay_out_project(first, "-o -iinclude");
  lay_out_project(second, "-o -iinclude");
  Env env = ccache_env(cache("cache"), config());
  build(first, env);
  auto stats = stats_of("cache");
  EXPECT_EQ(stats["cache_miss"], source_count);
  ASSERT_EQ(std::system(("CCACHE_DIR='" + cache("cache").string() + "' ccache -z >/dev/null").c_str()), 0);
  build(second, env);
  stats = stats_of("cache");
  EXPECT_EQ(hits(stats), source_count);
  EXPECT_EQ(stats["cache_miss"], 0);
  EXPECT_EQ(read_file(first.work / "src/lib/half.o"), read_file(second.work / "src/lib/half.o"));
}

// With -g, the debug information names the compile's folder, which ccache
// then hashes; -fdebug-prefix-map=$(pwd)=. maps it to . and the second clone
// hits. $PWD, lowered to $pwd, is an unset name that the shell makes nothing
// of: txcc says so, and the second clone misses.
TEST_F(Ccache, DebugBuildHitsWithPwdCommandAndNotesThePwdVariable) {
  lay_out_project(first, "-o -g -iinclude -fdebug-prefix-map=$(pwd)=.");
  lay_out_project(second, "-o -g -iinclude -fdebug-prefix-map=$(pwd)=.");
  Env env = ccache_env(cache("cache"), config());
  build(first, env);
  EXPECT_EQ(last_err, "");
  ASSERT_EQ(std::system(("CCACHE_DIR='" + cache("cache").string() + "' ccache -z >/dev/null").c_str()), 0);
  build(second, env);
  EXPECT_EQ(last_err, "");
  auto stats = stats_of("cache");
  EXPECT_EQ(hits(stats), source_count);
  EXPECT_EQ(stats["cache_miss"], 0);

  Sandbox third{Tools::host}, fourth{Tools::host};
  lay_out_project(third, "-o -g -iinclude -fdebug-prefix-map=$PWD=.");
  lay_out_project(fourth, "-o -g -iinclude -fdebug-prefix-map=$PWD=.");
  const std::string note =
      "txcc: note: $pwd in the command is not in the environment, so the shell may have given nothing for it: the "
      "makefile's entries are lowered ($PWD became $pwd); for the current folder write $(pwd)\n";
  std::string notes;
  for (int i = 0; i < source_count; ++i) notes += note;
  env = ccache_env(cache("other"), config());
  build(third, env);
  EXPECT_EQ(last_err, notes);
  ASSERT_EQ(std::system(("CCACHE_DIR='" + cache("other").string() + "' ccache -z >/dev/null").c_str()), 0);
  build(fourth, env);
  EXPECT_EQ(last_err, notes);
  stats = stats_of("other");
  EXPECT_EQ(hits(stats), 0);
  EXPECT_EQ(stats["cache_miss"], source_count);
}

// A port on 127.0.0.1 that nothing listens on now, as the kernel hands them out.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
  socklen_t size = sizeof where;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0) {
    port = ntohs(where.sin_port);
  }
  close(fd);
  return port;
}

// A redis server on 127.0.0.1 that keeps nothing on disk, in a process group
// of its own; stopped by its pid when the object goes, however the test ends.
class Redis {
 public:
  explicit Redis(fs::path folder) : folder_(std::move(folder)) {}
  ~Redis() { stop(); }
  Redis(const Redis&) = delete;
  Redis& operator=(const Redis&) = delete;

  // Starts it; an empty result, or what went wrong. A port that another
  // program takes between the probe and the start makes it exit: try another.
  std::string start() {
    std::string problem;
    for (int attempt = 0; attempt < 5; ++attempt) {
      problem = start_once();
      if (problem.empty()) return "";
    }
    return problem;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    if (!wait_for_exit(std::chrono::seconds(10))) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  int port() const { return port_; }

 private:
  bool wait_for_exit(std::chrono::milliseconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      pid_t done = waitpid(pid_, nullptr, WNOHANG);
      if (done == pid_ || (done < 0 && errno == ECHILD)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool answers() const {
    std::string command = "redis-cli -h 127.0.0.1 -p " + std::to_string(port_) + " ping > '" +
                          (folder_ / "ping").string() + "' 2>&1";
    return std::system(command.c_str()) == 0 && read_file(folder_ / "ping") == "PONG\n";
  }

  std::string start_once() {
    port_ = free_port();
    if (port_ == 0) return "no free port on 127.0.0.1";
    fs::path log = folder_ / "redis.log";
    std::vector<std::string> words = {"redis-server", "--port",      std::to_string(port_), "--bind",
                                      "127.0.0.1",    "--save",      "",                    "--appendonly",
                                      "no",           "--dir",       folder_.string(),      "--daemonize",
                                      "no",           "--logfile",   log.string(),          "--protected-mode",
                                      "yes"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      execvp("redis-server", argv.data());
      _exit(127);
    }
    if (pid < 0) return "cannot fork";
    setpgid(pid, pid);
    pid_ = pid;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid_ = -1;
        return "redis-server on port " + std::to_string(port_) + " ended: " +
               (fs::exists(log) ? read_file(log) : std::string("no log"));
      }
      if (answers()) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return "redis-server did not answer within 30 s";
  }

  fs::path folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Remote storage on a redis server: the second clone builds with an empty
// local cache of its own, and every object comes from the server.
TEST_F(Ccache, SecondCloneHitsEverySourceFromRemoteStorage) {
  NEED("redis-server");
  NEED("redis-cli");
  fs::create_directories(first.root / "redis");
  Redis redis(first.root / "redis");
  std::string problem = redis.start();
  ASSERT_EQ(problem, "");
  lay_out_project(first, "-o -iinclude");
  lay_out_project(second, "-o -iinclude");
  const std::string remote = "redis://127.0.0.1:" + std::to_string(redis.port());

  Env env = ccache_env(cache("local-one"), config());
  env.emplace_back("CCACHE_REMOTE_STORAGE", remote);
  build(first, env);
  auto stats = stats_of("local-one");
  EXPECT_EQ(stats["cache_miss"], source_count);

  env = ccache_env(cache("local-two"), config());
  env.emplace_back("CCACHE_REMOTE_STORAGE", remote);
  build(second, env);
  stats = stats_of("local-two");
  EXPECT_EQ(stats["remote_storage_hit"], source_count);
  EXPECT_EQ(hits(stats), source_count);
  EXPECT_EQ(stats["cache_miss"], 0);
  EXPECT_EQ(stats["local_storage_hit"], 0);
  redis.stop();
}

}  // namespace
