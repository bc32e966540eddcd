// txmake with the host toolchain sending its compiles through distcc to three
// servers on loopback addresses of this machine (127.0.0.2 to 127.0.0.4),
// each with its own log and pid file. Every test starts its own servers and
// stops them by their pids when it ends, whatever its outcome; they listen on
// loopback only and take clients from 127.0.0.0/8 only. Skipped where distcc
// is not installed, unless TXMAKE_REQUIRE_DISTCC is set, as it is in CI.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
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

// How many tools txmake runs at once, and each server's share: more jobs
// than one server takes, so that distcc spreads them over all three.
const std::string jobs_option = "-j8";
const int slots_per_server = 2;

bool have_distcc() { return std::system("command -v distcc >/dev/null 2>&1 && command -v distccd >/dev/null 2>&1") == 0; }

// A port on address that nothing listens on now, as the kernel hands them out.
int free_port(const std::string& address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  socklen_t size = sizeof where;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0) {
    port = ntohs(where.sin_port);
  }
  close(fd);
  return port;
}

struct Server {
  std::string address;
  int port = 0;
  pid_t pid = -1;  // the main distccd; its workers are in its process group
  fs::path log, pid_file;
};

int count_of(const std::string& text, const std::string& word) {
  int count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

// Three distccd servers. The folder that holds their logs and pid files lies
// in /tmp, reachable by the user distccd drops to when started as root.
// The lines of a server log that report a completed compile.
std::string compiles(const std::string& log) {
  std::string lines;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.find(" COMPILE_OK ") != std::string::npos) lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

class Cluster {
 public:
  Cluster() {
    std::string pattern = "/tmp/txmake-distcc-XXXXXX";
    folder_ = mkdtemp(pattern.data());
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() == 0) {
      const passwd* user = getpwnam("distccd");
      if (user == nullptr || chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        fs::permissions(folder_, fs::perms::all);
      }
    }
  }
  ~Cluster() {
    for (Server& server : servers) stop(server);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Starts the servers; an empty result, or what went wrong.
  std::string start() {
    for (int i = 0; i < 3; ++i) {
      Server server;
      server.address = "127.0.0." + std::to_string(i + 2);
      server.log = folder_ / ("server-" + std::to_string(i + 1) + ".log");
      server.pid_file = folder_ / ("server-" + std::to_string(i + 1) + ".pid");
      std::string problem;
      // A port that another program takes between the probe and the start
      // makes distccd exit: try another.
      for (int attempt = 0; attempt < 5; ++attempt) {
        problem = start_one(server);
        if (problem.empty()) break;
      }
      if (!problem.empty()) return problem;
      servers.push_back(server);
    }
    return "";
  }

  // The main process and its workers, by the process group it leads.
  void stop(Server& server) {
    if (server.pid <= 0) return;
    kill(-server.pid, SIGTERM);
    kill(-server.pid, SIGCONT);  // a stopped server takes the signal now
    int status = 0;
    if (!wait_for_exit(server.pid, &status, std::chrono::seconds(5))) {
      kill(-server.pid, SIGKILL);
      waitpid(server.pid, &status, 0);
    }
    // Workers end within a second of their parent.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (kill(-server.pid, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-server.pid, SIGKILL);
    server.pid = -1;
  }

  // DISTCC_HOSTS for the servers, by IP address: the name localhost would
  // make distcc compile here without a server.
  std::string hosts() const {
    std::string text;
    for (const Server& server : servers) {
      if (!text.empty()) text += ' ';
      text += server.address + ":" + std::to_string(server.port) + "/" + std::to_string(slots_per_server);
    }
    return text;
  }

  std::vector<Server> servers;

 private:
  static bool wait_for_exit(pid_t pid, int* status, std::chrono::milliseconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      pid_t done = waitpid(pid, status, WNOHANG);
      if (done == pid || (done < 0 && errno == ECHILD)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string start_one(Server& server) {
    server.port = free_port(server.address);
    if (server.port == 0) return "no free port on " + server.address;
    std::error_code ignored;
    fs::remove(server.log, ignored);
    fs::remove(server.pid_file, ignored);
    std::vector<std::string> words = {"distccd", "--daemon", "--no-detach", "--listen", server.address, "--port",
                                      std::to_string(server.port), "--allow", "127.0.0.0/8", "--jobs",
                                      std::to_string(slots_per_server), "--lifetime", "600", "--log-file",
                                      server.log.string(), "--log-level", "info", "--pid-file",
                                      server.pid_file.string()};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string tmpdir = "TMPDIR=" + folder_.string();
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      putenv(tmpdir.data());
      execvp("distccd", argv.data());
      _exit(127);
    }
    if (pid < 0) return "cannot fork";
    setpgid(pid, pid);  // also here, so that stop() finds the group at once
    // Ready when it says it listens and has written its pid file.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return "distccd on " + server.address + ":" + std::to_string(server.port) + " ended: " +
               (fs::exists(server.log) ? read_file(server.log) : std::string("no log"));
      }
      if (fs::exists(server.log) && read_file(server.log).find("listening on") != std::string::npos &&
          fs::exists(server.pid_file) && std::atoi(read_file(server.pid_file).c_str()) == pid) {
        server.pid = pid;
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "distccd on " + server.address + " did not start within 10 s";
  }

  fs::path folder_;
};

// A project of many sources: f000.c to f239.c, each a function that main.c
// adds up, all through one header.
const int generated_count = 240;

std::string source_name(int i) {
  std::string digits = std::to_string(i);
  return "f" + std::string(3 - digits.size(), '0') + digits;
}

void generate_project(const Sandbox& box) {
  std::string header = "#ifndef GEN_H\n#define GEN_H\n", makefile = "[globalcompile]\n-o\n[compile]\nsrc/main.c\n",
              link = "[link]\nsrc/main.o\n", main = "#include <stdio.h>\n#include \"gen.h\"\n\nint main(void) {\n"
                                                      "  long sum = 0;\n";
  for (int i = 0; i < generated_count; ++i) {
    std::string name = source_name(i);
    header += "int " + name + "(int x);\n";
    box.write("src/" + name + ".c", "#include \"gen.h\"\n\nint " + name + "(int x) {\n  int sum = 0;\n"
                                    "  for (int i = 0; i < x; ++i) sum += i % 7;\n  return sum + " +
                                        std::to_string(i) + ";\n}\n");
    makefile += "src/" + name + ".c\n";
    link += "src/" + name + ".o" + (i % 10 == 9 ? "\n" : " ");
    main += "  sum += " + name + "(10);\n";
  }
  box.write("src/gen.h", header + "#endif\n");
  box.write("src/main.c", main + "  printf(\"%ld\\n\", sum);\n  return 0;\n}\n");
  box.write("project.mak", makefile + link + "\n[output]\nmany\n");
}

// The sum of f(10) = 24 + i over i: 240 * 24 + 239 * 240 / 2.
const std::string generated_output =
    std::to_string(generated_count * 24 + (generated_count - 1) * generated_count / 2) + "\n";

const std::string native_output =
    "Hello from a native program built by txmake (example version 2)\n"
    "8 values: mean 5.00, deviation 2.00\n"
    "sum_pair(20, 22) = 42\n";

class Distcc : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_distcc()) {
      if (std::getenv("TXMAKE_REQUIRE_DISTCC")) FAIL() << "distcc is not installed (apt-get install distcc)";
      GTEST_SKIP() << "distcc is not installed";
    }
    std::string problem = cluster.start();
    ASSERT_EQ(problem, "");
  }

  // Builds the project of makefile in box with txmake -j, the compiles going
  // through distcc.
  RunResult build(const Sandbox& box, const std::string& makefile, bool fallback,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    fs::create_directories(box.root / "distcc");
    env.insert(env.end(), {{"TXCC_CC", "distcc cc"},
                           {"DISTCC_HOSTS", cluster.hosts()},
                           {"DISTCC_DIR", (box.root / "distcc").string()}});
    if (!fallback) env.push_back({"DISTCC_FALLBACK", "0"});  // a compile that is not sent away fails
    return run_txmake_in(box, {jobs_option, makefile}, env, StdoutMode::capture, 300);
  }

  std::string log(int server) { return read_file(cluster.servers[server].log); }

  // The completed compiles in the logs of these servers, once there are
  // `expected` of them or 30 s have gone by: a server logs a compile after
  // it has sent the object back, so a build can end before the line is
  // written.
  std::string logged_compiles(const std::vector<int>& servers, int expected) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::string done;
      for (int server : servers) done += compiles(log(server));
      if (count_of(done, "\n") >= expected || std::chrono::steady_clock::now() > give_up) return done;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Cluster cluster;
};

TEST_F(Distcc, EveryServerCompiles) {
  Sandbox native(Tools::host);
  native.copy_in(NATIVE_EXAMPLE_DIR);
  RunResult result = build(native, "native", false);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  int status = -1;
  EXPECT_EQ(run_in(native, "./stats", &status), native_output);
  EXPECT_EQ(status, 0);
  // distcc preprocesses here, and so writes the dependency file here.
  EXPECT_EQ(read_file(native.work / "src/main.d"), "src/main.o: src/main.c include/native.h\n");
  // Its three C sources were compiled on the servers; txasm's file was not.
  std::string done = logged_compiles({0, 1, 2}, 3);
  EXPECT_EQ(count_of(done, "\n"), 3) << done;
  for (const char* source : {" src/main.c\n", " src/stats.c\n", " src/table.c\n"}) {
    EXPECT_NE(done.find(source), std::string::npos) << source << " not in\n" << done;
  }

  Sandbox many(Tools::host);
  generate_project(many);
  result = build(many, "project", false);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(run_in(many, "./many", &status), generated_output);
  logged_compiles({0, 1, 2}, 3 + generated_count + 1);
  int total = 0;
  for (int server = 0; server < 3; ++server) {
    int done = count_of(compiles(log(server)), "\n");
    EXPECT_GT(done, 0) << "server " << server + 1 << " compiled nothing:\n" << log(server);
    total += done;
  }
  EXPECT_EQ(total, 3 + generated_count + 1);
}

// A server that is down: distcc compiles elsewhere (or here), the build
// succeeds, and the program is the one a local build makes, byte for byte.
TEST_F(Distcc, BuildSucceedsWithOneServerStopped) {
  Sandbox local(Tools::host);
  generate_project(local);
  ASSERT_EQ(run_txmake_in(local, {jobs_option, "project"}, {}, StdoutMode::capture, 300).status, 0);

  cluster.stop(cluster.servers[1]);
  Sandbox many(Tools::host);
  generate_project(many);
  RunResult result = build(many, "project", true);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  int status = -1;
  EXPECT_EQ(run_in(many, "./many", &status), generated_output);
  EXPECT_EQ(read_file(many.work / "many"), read_file(local.work / "many"));
  EXPECT_EQ(count_of(log(1), "COMPILE_OK"), 0);
  EXPECT_GT(count_of(log(0), "COMPILE_OK"), 0) << log(0);
  EXPECT_GT(count_of(log(2), "COMPILE_OK"), 0) << log(2);

  Sandbox native(Tools::host);
  native.copy_in(NATIVE_EXAMPLE_DIR);
  EXPECT_EQ(build(native, "native", true).status, 0);
  EXPECT_EQ(run_in(native, "./stats", &status), native_output);
}

// A server that hangs, stopped by SIGSTOP: it accepts the connection and
// never answers. The compile sent to it waits for distcc's I/O timeout, then
// goes to another server and distcc leaves the hung one out (its backoff
// file in DISTCC_DIR); the build ends soon after the timeout, not minutes
// later. The timeout is lowered from the host toolchain's 60 s to keep the
// test short.
TEST_F(Distcc, HungServerCostsOneTimeout) {
  const int timeout_seconds = 5, margin_seconds = 30;
  Server& hung = cluster.servers[0];  // first in the list: it gets the first compile
  ASSERT_EQ(kill(-hung.pid, SIGSTOP), 0);
  Sandbox native(Tools::host);
  native.copy_in(NATIVE_EXAMPLE_DIR);
  auto start = std::chrono::steady_clock::now();
  RunResult result = build(native, "native", true, {{"DISTCC_IO_TIMEOUT", std::to_string(timeout_seconds)}});
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_LT(seconds, timeout_seconds + margin_seconds);
  int status = -1;
  EXPECT_EQ(run_in(native, "./stats", &status), native_output);
  EXPECT_EQ(status, 0);
  // distcc gave up on the hung server, and the other two compiled all three
  // C sources: the one that timed out was sent again, not compiled here.
  EXPECT_TRUE(fs::exists(native.root / "distcc/lock" /
                         ("backoff_tcp_" + hung.address + "_" + std::to_string(hung.port) + "_0")));
  std::string done = logged_compiles({1, 2}, 3);
  EXPECT_EQ(count_of(done, "\n"), 3) << done;
}

// The host toolchain bounds distcc's I/O timeout when the user has set none,
// whatever the compiler command runs; a stand-in distcc shows what it was
// given. This needs no distcc.
TEST(DistccTimeout, HostToolchainSetsABoundUnlessOneIsSet) {
  struct Case {
    const char* env;  // assignments before txcc
    const char* seen;
  } cases[] = {
      {"TXCC_CC='distcc cc'", "60"},
      {"TXCC_CC='distcc cc' DISTCC_IO_TIMEOUT=600", "600"},
      {"TXCC_CC='distcc cc' DISTCC_IO_TIMEOUT=", "60"},
      {"TXCC_CC=\"$PWD/../stand-ins/distcc cc\"", "60"},
      {"TXCC_CC='ccache distcc cc'", "60"},
      // distcc may be reached through a cache (CCACHE_PREFIX=distcc).
      {"TXCC_CC=show-timeout", "60"},
      {"TXCC_CC='show-timeout -o distcc'", "60"},
      {"TXCC_CC=show-timeout DISTCC_IO_TIMEOUT=7", "7"},
  };
  Sandbox box(Tools::host);
  box.write("a.c", "int a;\n");
  fs::create_directories(box.root / "stand-ins");
  for (const char* name : {"distcc", "ccache", "show-timeout"}) {
    std::ofstream(box.root / "stand-ins" / name)
        << "#!/bin/sh\necho \"DISTCC_IO_TIMEOUT=${DISTCC_IO_TIMEOUT-unset}\" >>../seen\n";
    fs::permissions(box.root / "stand-ins" / name, fs::perms::owner_all);
  }
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(box.root / "seen", ignored);
    std::string command = "cd '" + box.work.string() + "' && unset DISTCC_IO_TIMEOUT; PATH='" +
                          (box.root / "stand-ins").string() + ":" + getenv("PATH") + "' TXASM_CC=true " + c.env +
                          " '" + box.bin.string() + "'/txcc a.c >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << c.env;
    EXPECT_EQ(read_file(box.root / "seen"), "DISTCC_IO_TIMEOUT=" + std::string(c.seen) + "\n") << c.env;
  }
}

}  // namespace
