// txmake against GNU make and ninja, and against a floor that makes only the
// system calls the freshness test needs. Run as txmake_bench [--rounds R]
// [--build-rounds R] [--noop-sizes N,N...] [--deps-size N] [--build-size N]
// [--jobs N,N...] [--big-folder SOURCES,FILES] [--dir DIR];
// see bench/README.md. Every figure comes from one run on one machine:
// medians over rounds in which the tools take turns, and ratios formed
// round by round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
// run() hands this to posix_spawn, so the PATH that main() changes with setenv reaches the
// measured tools.
extern char** environ;

namespace {

// One run's figures, read from the helper's report in the order of the fields: seconds, peak
// memory in KB, exit status.
struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
  // 0 is what measure() takes for success. run() puts -1 here when the helper could not be
  // started, did not exit with 0, or left a report that does not parse.
  int status = 0;
};

// Where the measuring helper leaves its report of a run.
fs::path report_path() { return fs::temp_directory_path() / ("txmake-bench-" + std::to_string(getpid()) + ".measure"); }

// Runs args in cwd through the measuring helper (measure.c), which times the
// run and takes its peak memory without the benchmark's own in it.
Measure run(const std::vector<std::string>& args, const fs::path& cwd) {
  // Kept in a local for the whole call, because argv holds a pointer into it until the child is
  // started.
  const std::string report = report_path().string();
  // The helper gets the report's path first and then the command to run. posix_spawn wants char*
  // entries and a null at the end, hence the casts here and the push_back of nullptr below.
  std::vector<char*> argv = {const_cast<char*>(MEASURE_BINARY), const_cast<char*>(report.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tools' output is thrown away, so that it does not mix with the result table.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child inherits the working directory, so the whole process moves to cwd and back around
  // the spawn. Relative paths mean something else in between, and two run() calls must not overlap
  // in threads.
  fs::path old = fs::current_path();
  fs::current_path(cwd);
  // A report left by the run before must not be read as this one's if the helper writes none.
  fs::remove(report);
  pid_t pid;
  Measure m;
  m.status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
    std::ifstream in(report);
    // The report is read only after a clean exit of the helper. In the other cases status keeps
    // the -1 set above.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !(in >> m.seconds >> m.max_rss_kb >> m.status)) m.status = -1;
  }
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// The folder is i modulo dirs, so neighbours in the list lie in different folders: i = 17 with 16
// dirs gives src/d01/f000017.c. Callers must pass the 16 that generate() lays out, or the folder
// will not exist.
std::string source_name(int i, int dirs) {
  char name[64];
  std::snprintf(name, sizeof name, "src/d%02d/f%06d.c", i % dirs, i);
  return name;
}

// Replaces the last character of its own copy, so it fits only non-empty names with a one-letter
// suffix: src/d01/f000017.c becomes src/d01/f000017.o.
std::string object_of(std::string source) {
  source.back() = 'o';
  return source;
}

// Lays out n sources in 16 folders, with a txmake makefile, a GNU Makefile
// and a build.ninja that run the same command lines.
void generate(const fs::path& dir, int n) {
  // Whatever dir held is gone after this, so each scenario starts from a known tree.
  fs::remove_all(dir);
  const int dirs = 16;
  // Padded to two digits to match the %02d in source_name(): 3 gives d03, 12 gives d12.
  for (int d = 0; d < dirs; ++d) fs::create_directories(dir / "src" / (d < 10 ? "d0" + std::to_string(d) : "d" + std::to_string(d)));
  // sources.list is the input of the floor program and of the xargs touch command in main().
  std::ofstream mak(dir / "project.mak"), list(dir / "sources.list"), makefile(dir / "Makefile"), ninja(dir / "build.ninja");
  mak << "[compile]\n";
  // The objects go to the linker through a response file, which keeps the command line short
  // however many there are. txlink splits it at spaces only, so the text must end right after
  // $out: a newline there would become part of the output's name.
  ninja << "rule cc\n  command = txcc $in > txmakecomp.log\n"
        << "rule link\n  command = txlink -f txmake.tmp > txmakelink.log\n"
        << "  rspfile = txmake.tmp\n  rspfile_content = $in -o $out\n";
  std::string objects, mak_link;
  // An hour back, so that objects built now are clearly newer. The floor program compares whole
  // seconds and wants the object strictly newer, so a source written in the same second as its
  // object would count as stale.
  auto past = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(1));
  for (int i = 0; i < n; ++i) {
    std::string source = source_name(i, dirs);
    std::ofstream(dir / source) << "int f" << i << ";\n";
    // The temporary stream above is closed at the end of its statement. Were it still open, its
    // flush would set the time to now again.
    fs::last_write_time(dir / source, past);
    mak << source << "\n";
    list << source << "\n";
    // The same list in two forms: on one line with a leading space for make and ninja, and below
    // one name a line for project.mak.
    objects += " " + object_of(source);
    mak_link += object_of(source) + "\n";
    ninja << "build " << object_of(source) << ": cc " << source << "\n";
  }
  mak << "[link]\n" << mak_link << "[output]\nout.bin\n";
  // The blank before the closing bracket of $(file ...) matters: make ends the file with a
  // newline, and txlink splits at spaces only, so without the blank it would look for an output
  // named out.bin plus a newline.
  makefile << "OBJS :=" << objects << "\n\n"
           << "out.bin: $(OBJS)\n"
           << "\t$(file >txmake.tmp,$(OBJS) -o out.bin )\n"
           << "\ttxlink -f txmake.tmp > txmakelink.log\n"
           << "\trm -f txmake.tmp\n\n"
           << "%.o: %.c\n"
           << "\ttxcc $< > txmakecomp.log\n";
  ninja << "build out.bin: link" << objects << "\n";
}

// depfile_headers must not exceed header_pool, since each dependency file takes its names from the
// front of the shuffled pool.
constexpr int depfile_headers = 20, header_pool = 500;

// The last digit of h picks the folder: 137 gives include/lib07/header_137.h.
std::string header_name(int h) {
  char name[64];
  std::snprintf(name, sizeof name, "include/lib%02d/header_%03d.h", h % 10, h);
  return name;
}

// The project of generate() with a header pool and, beside every source, a
// dependency file in the form gcc -MMD writes, naming the source and 20
// headers drawn from the pool. gcc_deps: the build.ninja reads them with
// deps = gcc (its command puts each in place from a copy, since ninja moves
// it into its own log) instead of depfile =, and the Makefile includes none.
void generate_with_depfiles(const fs::path& dir, int n, bool gcc_deps) {
  // This must come first: it empties dir and writes the plain files, of which build.ninja is then
  // replaced and the Makefile added to below.
  generate(dir, n);
  auto past = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(1));
  for (int h = 0; h < header_pool; ++h) {
    fs::create_directories((dir / header_name(h)).parent_path());
    std::ofstream(dir / header_name(h)) << "int h" << h << ";\n";
    fs::last_write_time(dir / header_name(h), past);
  }
  // A fixed seed, so that the depfile tree and the gcc_deps tree, made by two calls, name the same
  // headers for each source.
  std::mt19937 random(12345);
  std::vector<int> pool(header_pool);
  for (int h = 0; h < header_pool; ++h) pool[h] = h;
  // build.ninja is opened for writing from scratch, which is why the link rule is written out
  // again below. The Makefile is opened to append, which keeps the rules of generate().
  std::ofstream ninja(dir / "build.ninja"), makefile(dir / "Makefile", std::ios::app);
  ninja << "rule cc\n";
  if (gcc_deps) {
    ninja << "  command = cp $dep.in $dep && txcc $in > txmakecomp.log\n  deps = gcc\n  depfile = $dep\n";
  } else {
    ninja << "  command = txcc $in > txmakecomp.log\n  depfile = $dep\n";
  }
  ninja << "rule link\n  command = txlink -f txmake.tmp > txmakelink.log\n"
        << "  rspfile = txmake.tmp\n  rspfile_content = $in -o $out\n";
  std::string objects;
  for (int i = 0; i < n; ++i) {
    std::string source = source_name(i, 16), object = object_of(source), dep = object;
    dep.back() = 'd';
    // Shuffling the whole pool and taking its first 20 entries gives 20 different headers, with no
    // check for duplicates.
    std::shuffle(pool.begin(), pool.end(), random);
    std::string text = object + ": " + source;
    // A backslash and line break come before every fourth name (k = 3, 7, 11, 15, 19). The reader
    // in floor.cc splits at blanks and newlines and skips the lone backslash and the empty pieces
    // this leaves.
    for (int k = 0; k < depfile_headers; ++k) text += (k % 4 == 3 ? " \\\n  " : " ") + header_name(pool[k]);
    text += "\n";
    // With gcc_deps the text goes to the .d.in file, from which the rule's cp makes the .d anew
    // for each compile.
    std::ofstream(dir / (gcc_deps ? dep + ".in" : dep)) << text;
    // dep is set on each build statement, and the rule's $dep takes its value from there.
    ninja << "build " << object << ": cc " << source << "\n  dep = " << dep << "\n";
    objects += " " + object;
  }
  ninja << "build out.bin: link" << objects << "\n";
  // The leading dash lets make go on when a dependency file is missing.
  if (!gcc_deps) makefile << "\n-include $(OBJS:.o=.d)\n";
}

// Takes away what a build leaves: objects, output, logs, and ninja's own records, so that the next
// tool has to build everything. Sources and makefiles stay, so one generate() serves all rounds.
// Files that are not there are no error, which the run before the first build relies on. n must be
// the size the tree was generated with.
void clean_build(const fs::path& dir, int n) {
  for (int i = 0; i < n; ++i) fs::remove(dir / object_of(source_name(i, 16)));
  for (const char* f : {"out.bin", "txmakecomp.log", "txmakelink.log", ".ninja_log", ".ninja_deps", "txmake.tmp"}) {
    fs::remove(dir / f);
  }
}

// A flat folder of n sources whose objects are fresh but for every 30th,
// and files more files besides them in all (none when files is 0).
void generate_flat(const fs::path& dir, int n, int files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream mak(dir / "project.mak");
  mak << "[compile]\n";
  auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
  char name[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "s%06d", i);
    std::string source = std::string(name) + ".c", object = std::string(name) + ".o";
    std::ofstream(dir / source) << "int f" << i << ";\n";
    std::ofstream(dir / object) << "obj\n";
    fs::last_write_time(dir / source, now - std::chrono::hours(1));
    // The sources are an hour old. Objects 0, 30, 60 and so on get two hours and are stale, the
    // others get the present time and are fresh.
    fs::last_write_time(dir / object, now - std::chrono::hours(i % 30 == 0 ? 2 : 0));
    mak << source << "\n";
  }
  // The loop above made 2n files and project.mak is one more, so counting from 2n + 1 makes files
  // the total. With n = 5000 and files = 150000, i runs from 10001 to 149999, which adds 139999 to
  // the 10001 there. With files at or below 2n + 1 nothing is added.
  for (int i = 2 * n + 1; i < files; ++i) {
    std::snprintf(name, sizeof name, "x%06d.txt", i);
    std::ofstream(dir / name);
  }
}

// Makes every 30th object of generate_flat older than its source again and
// takes away the build record that the last run left on it.
void make_stale(const fs::path& dir, int n) {
  auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(2);
  char name[64];
  // Step and name format must match generate_flat(), or the wrong objects, or missing ones, would
  // be set back.
  for (int i = 0; i < n; i += 30) {
    std::snprintf(name, sizeof name, "s%06d.o", i);
    fs::last_write_time(dir / name, old);
    ::removexattr((dir / name).c_str(), "user.txmake");
  }
}

// Sorts its own copy, so the caller's order of rounds is kept. An even count gives the mean of the
// middle two: {4, 1, 3, 2} gives 2.5. v must hold at least one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The label is also the key under which Results keeps the figures, so it must be unique within a
// scenario and spelled the same where main() asks for a ratio.
struct Tool {
  std::string label;
  std::vector<std::string> args;
  fs::path cwd = {};  // empty: the scenario's folder
};

// Both maps go from a tool's label to its figures, one for each counted round. Entry i of every
// label comes from the same round, which is what paired_ratio() builds on.
struct Results {
  std::map<std::string, std::vector<double>> seconds;
  std::map<std::string, std::vector<long>> rss;
};

// Runs every tool once a round, starting each round with the next tool, so
// that no tool always runs first or last. Warm-up rounds are not counted:
// the first run over a tree pays for the kernel's caches (of names that do
// not exist, too) for all that come after it.
Results measure(const std::vector<Tool>& tools, const fs::path& dir, int rounds, int warmup,
                const std::function<void()>& before_each) {
  Results results;
  // Warm-up rounds have negative numbers: with warmup 1 and rounds 7 this goes from -1 to 6.
  for (int round = -warmup; round < rounds; ++round) {
    for (size_t k = 0; k < tools.size(); ++k) {
      // Adding warmup keeps the sum from being negative before the cast. With three tools and one
      // warm-up round, round -1 runs them as 0, 1, 2 and round 0 as 1, 2, 0.
      const Tool& tool = tools[(k + static_cast<size_t>(round + warmup)) % tools.size()];
      // Runs outside the helper's timing, so cleaning or ageing a tree is not charged to the tool.
      // A caller that passes nullptr gets an empty function, which is skipped.
      if (before_each) before_each();
      const fs::path& cwd = tool.cwd.empty() ? dir : tool.cwd;
      Measure m = run(tool.args, cwd);
      // One failure ends the whole benchmark, as the ratios need a figure from each tool in each
      // round. The trees are left in place.
      if (m.status != 0) {
        std::fprintf(stderr, "%s failed with status %d in %s\n", tool.label.c_str(), m.status, cwd.c_str());
        std::exit(1);
      }
      // Skipped only after the status check, so a tool that fails in warm-up still stops the
      // benchmark.
      if (round < 0) continue;
      results.seconds[tool.label].push_back(m.seconds);
      results.rss[tool.label].push_back(m.max_rss_kb);
    }
  }
  return results;
}

void print_tools(const std::string& scenario, const std::vector<Tool>& tools, Results& r) {
  for (const Tool& tool : tools) {
    auto& s = r.seconds[tool.label];
    double med = median(s);
    // The range of the times against their median: 90, 100 and 120 ms give a spread of 30%.
    double spread = (*std::max_element(s.begin(), s.end()) - *std::min_element(s.begin(), s.end())) / med;
    std::vector<double> rss(r.rss[tool.label].begin(), r.rss[tool.label].end());
    std::printf("%-16s %-22s %10.1f %7.0f%% %9.1f\n", scenario.c_str(), tool.label.c_str(), med * 1000, spread * 100,
                median(rss) / 1024);
    // Shows each row as soon as it is known, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
}

// Median over rounds of the round's ratio a/b.
double paired_ratio(Results& r, const std::string& a, const std::string& b) {
  auto& x = r.seconds[a];
  auto& y = r.seconds[b];
  std::vector<double> ratios;
  // Dividing within a round cancels slow spells of the machine that hit both tools. Times {2, 6}
  // against {1, 2} give ratios 2 and 3, so 2.5, where the medians alone would give 4 / 1.5 = 2.67.
  // A label that was not measured gives an empty list, which median() cannot take.
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) ratios.push_back(x[i] / y[i]);
  return median(ratios);
}

// Unlike paired_ratio(), this divides the two medians and does not pair the rounds.
double rss_ratio(Results& r, const std::string& a, const std::string& b) {
  std::vector<double> x(r.rss[a].begin(), r.rss[a].end()), y(r.rss[b].begin(), r.rss[b].end());
  return median(x) / median(y);
}

// "scenario  subject: 0.97x floor, 0.59x ninja, 0.07x make"
std::string ratio_line(const std::string& scenario, Results& r, const std::string& subject, const std::string& floor,
                       const std::string& ninja, const std::string& make) {
  char line[256];
  std::snprintf(line, sizeof line, "%-14s %-13s %.2fx %s, %.2fx %s, %.2fx %s", scenario.c_str(), (subject + ":").c_str(),
                paired_ratio(r, subject, floor), floor.c_str(), paired_ratio(r, subject, ninja), ninja.c_str(),
                paired_ratio(r, subject, make), make.c_str());
  return line;
}

// "1,2,4" -> {1, 2, 4}; "" -> {}.
std::vector<int> parse_list(const std::string& value) {
  std::vector<int> numbers;
  for (size_t pos = 0; pos < value.size();) {
    size_t comma = value.find(',', pos);
    // After the last comma, comma is npos and the count is huge, which substr cuts to the end of
    // the text. An empty item, as in "1,,2", makes stoi throw, while a comma at the very end adds
    // nothing.
    numbers.push_back(std::stoi(value.substr(pos, comma - pos)));
    pos = comma == std::string::npos ? value.size() : comma + 1;
  }
  return numbers;
}

// command -v belongs to the shell, hence the call through std::system. It exits with 0 when the
// program is found.
bool on_path(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

// Reads the flags, sets up the fast tools, then runs the scenarios one after another. Each lays
// out its trees, measures, prints its rows, adds to ratio_lines and removes its trees. A size of 0
// skips the touch, deps, build or folder scenario. Returns 2 for an unknown flag or a missing make
// or ninja, and 1 when a first build fails or a check on the trees does not hold.
int main(int argc, char** argv) {
  int rounds = 7, build_rounds = 7, build_size = 2000, deps_size = 10000, touch_size = 10000;
  std::vector<int> noop_sizes = {10000, 100000};
  // hardware_concurrency() may return 0 when the count is unknown, and a job count must be at
  // least 1.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> jobs_counts = {1, 2, 4, 8};
  std::vector<int> big_folder = {5000, 150000};
  // A machine with 16 cores gets 1, 2, 4, 8, 16, one with 4 keeps the list as it is. --jobs
  // replaces the whole list, this entry included.
  if (std::find(jobs_counts.begin(), jobs_counts.end(), cores) == jobs_counts.end()) jobs_counts.push_back(cores);
  fs::path base = fs::temp_directory_path() / "txmake-bench";
  std::string other;  // --compare: another txmake, run beside this one in the no-op scenarios
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--rounds") rounds = std::stoi(value);
    else if (flag == "--build-rounds") build_rounds = std::stoi(value);
    else if (flag == "--build-size") build_size = std::stoi(value);
    else if (flag == "--deps-size") deps_size = std::stoi(value);
    else if (flag == "--dir") base = value;
    else if (flag == "--noop-sizes") noop_sizes = parse_list(value);
    else if (flag == "--jobs") jobs_counts = parse_list(value);
    else if (flag == "--big-folder") big_folder = parse_list(value);
    else if (flag == "--touch-size") touch_size = std::stoi(value);
    else if (flag == "--compare") other = fs::absolute(value).string();
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (!on_path("make") || !on_path("ninja")) {
    std::fprintf(stderr, "txmake_bench needs GNU make and ninja on PATH (apt-get install make ninja-build)\n");
    return 2;
  }

  // The fast tools, first on PATH for every run.
  fs::path bin = base / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"txcc", "txasm", "txlink"}) {
    // copy_file fails when the target exists, as it does after an earlier run with the same base
    // folder. Three copies are needed because the fast tool chooses its work by the name it is
    // started under.
    fs::remove(bin / tool);
    fs::copy_file(FAST_TOOL, bin / tool);
  }
  // Kept in a variable as well, because the folder scenario puts one more folder in front of it.
  std::string path = bin.string() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  const std::string txmake = TXMAKE_BINARY, floor = FLOOR_BINARY;

  std::printf("txmake benchmark: %u cores; median of %d rounds (no-op) and %d rounds (build), tools taking turns\n",
              std::thread::hardware_concurrency(), rounds, build_rounds);
  std::printf("%-16s %-22s %10s %8s %9s\n", "scenario", "tool", "median ms", "spread", "RSS MB");
  std::vector<std::string> ratio_lines;
  char line[256];

  for (int n : noop_sizes) {
    fs::path dir = base / ("noop-" + std::to_string(n));
    generate(dir, n);
    // A first build, so that every object and ninja's log exist.
    if (run({"ninja", "-j", std::to_string(std::max(1u, std::thread::hardware_concurrency()))}, dir).status != 0) {
      std::fprintf(stderr, "first ninja build failed in %s\n", dir.c_str());
      return 1;
    }
    // The same tree again, built by txmake, so that every object carries its
    // build record.
    fs::path recorded = base / ("noop-records-" + std::to_string(n));
    generate(recorded, n);
    if (run({txmake, "-j" + std::to_string(cores), "-k", "project"}, recorded).status != 0) {
      std::fprintf(stderr, "first txmake build failed in %s\n", recorded.c_str());
      return 1;
    }
    std::vector<Tool> tools = {
        {"txmake -c -k", {txmake, "-c", "-k", "project"}},
        {"txmake -c -k records", {txmake, "-c", "-k", "project"}, recorded},
        {"txmake -c", {txmake, "-c", "project"}},
        // A dry run of every source (-f) in the same tree: the same probe,
        // and a line for each.
        {"txmake -n -f -c -k", {txmake, "-n", "-f", "-c", "-k", "project"}},
        {"floor", {floor, "stat", "sources.list"}},
        {"floor threads", {floor, "stat-threads", "sources.list"}},
        {"floor+delete", {floor, "stat-delete", "sources.list"}},
        {"ninja", {"ninja"}},
        {"make -s", {"make", "-s"}},
    };
    if (!other.empty()) {
      tools.push_back({"other -c -k", {other, "-c", "-k", "project"}});
      tools.push_back({"other -n -f -c -k", {other, "-n", "-f", "-c", "-k", "project"}});
      tools.push_back({"other -c -k records", {other, "-c", "-k", "project"}, recorded});
    }
    // The compile and link commands write these logs, so with the logs gone beforehand, a compile
    // log found after the no-op rounds proves that something was compiled. The time of out.bin
    // gives away a new link.
    fs::remove(dir / "txmakecomp.log");
    fs::remove(dir / "txmakelink.log");
    auto stamp = fs::last_write_time(dir / "out.bin");
    fs::remove(recorded / "txmakecomp.log");
    Results r = measure(tools, dir, rounds, 1, nullptr);
    if (fs::last_write_time(dir / "out.bin") != stamp || fs::exists(dir / "txmakecomp.log") ||
        fs::exists(recorded / "txmakecomp.log")) {
      std::fprintf(stderr, "a no-op run built something in %s\n", dir.c_str());
      return 1;
    }
    std::string scenario = "no-op " + std::to_string(n);
    print_tools(scenario, tools, r);
    // Each form is held against the floor that makes the matching calls: the one without -k
    // against the floor that also deletes the intermediate files.
    ratio_lines.push_back(ratio_line(scenario, r, "txmake -c -k", "floor", "ninja", "make -s"));
    ratio_lines.push_back(ratio_line(scenario, r, "txmake -c", "floor+delete", "ninja", "make -s"));
    std::snprintf(line, sizeof line, "%-14s %-13s %.2fx floor threads; with records on every object %.3fx without",
                  scenario.c_str(), "txmake -c -k:", paired_ratio(r, "txmake -c -k", "floor threads"),
                  paired_ratio(r, "txmake -c -k records", "txmake -c -k"));
    ratio_lines.push_back(line);
    std::snprintf(line, sizeof line, "%-14s %-13s %.2fx txmake -c -k", scenario.c_str(), "dry run -n -f:",
                  paired_ratio(r, "txmake -n -f -c -k", "txmake -c -k"));
    ratio_lines.push_back(line);
    std::snprintf(line, sizeof line, "%-14s %-13s txmake -c -k %.3fx ninja, %.3fx make (and floor time: %.2fx ninja)",
                  scenario.c_str(), "peak memory:", rss_ratio(r, "txmake -c -k", "ninja"), rss_ratio(r, "txmake -c -k", "make -s"),
                  paired_ratio(r, "floor", "ninja"));
    ratio_lines.push_back(line);
    // These labels are measured only with --compare. Asking for them otherwise would give median()
    // an empty list.
    if (!other.empty()) {
      std::snprintf(line, sizeof line, "%-14s %-13s -c -k %.3fx, -n -f -c -k %.3fx; peak memory %.3fx", scenario.c_str(),
                    "vs --compare:", paired_ratio(r, "txmake -c -k", "other -c -k"),
                    paired_ratio(r, "txmake -n -f -c -k", "other -n -f -c -k"), rss_ratio(r, "txmake -c -k", "other -c -k"));
      ratio_lines.push_back(line);
      std::snprintf(line, sizeof line, "%-14s %-13s -c -k records %.3fx", scenario.c_str(), "vs --compare:",
                    paired_ratio(r, "txmake -c -k records", "other -c -k records"));
      ratio_lines.push_back(line);
    }
    // Removed before the next size is laid out, so that only one size at a time takes up disk
    // space.
    fs::remove_all(dir);
    fs::remove_all(recorded);
  }

  if (touch_size > 0) {
    // Every source touched, its bytes the same: txmake, whose records hold
    // the sources' digests, hashes each and compiles nothing; ninja
    // compiles them all. Each run touches first; "touch" alone, in a tree
    // of its own, is what the touching costs.
    std::string n = std::to_string(touch_size);
    // A tree for each, so that one tool's touching does not make the other's objects stale.
    fs::path recorded = base / ("touch-records-" + n), built = base / ("touch-ninja-" + n), alone = base / ("touch-" + n);
    for (const fs::path& d : {recorded, built, alone}) generate(d, touch_size);
    std::string jobs = "-j" + std::to_string(cores);
    // ninja gets the flag in two parts: "-j8" is cut into "-j" and "8".
    if (run({txmake, jobs, "-k", "project"}, recorded).status != 0 || run({"ninja", jobs.substr(0, 2), jobs.substr(2)}, built).status != 0) {
      std::fprintf(stderr, "first build failed in %s or %s\n", recorded.c_str(), built.c_str());
      return 1;
    }
    // The names in the list are relative, so this has to run in the tree's own folder. xargs
    // splits the list over several touch commands when it is too long for one.
    const std::string touch = "xargs touch < sources.list";
    // The argument after the script becomes $0, which passes txmake's path without quoting it into
    // the script. exec replaces the shell, so no shell stays beside the tool being measured.
    std::vector<Tool> tools = {
        {"touch", {"sh", "-c", touch}, alone},
        {"touch, txmake -c -k", {"sh", "-c", touch + " && exec \"$0\" -c -k project", txmake}, recorded},
        {"touch, ninja", {"sh", "-c", touch + " && exec ninja " + jobs.substr(0, 2) + " " + jobs.substr(2)}, built},
        {"txmake -c -k", {txmake, "-c", "-k", "project"}, recorded},
    };
    Results r = measure(tools, base, rounds, 1, nullptr);
    std::string scenario = "touched " + n;
    print_tools(scenario, tools, r);
    auto& t = r.seconds["touch"];
    auto& x = r.seconds["touch, txmake -c -k"];
    auto& y = r.seconds["touch, ninja"];
    auto& noop = r.seconds["txmake -c -k"];
    std::vector<double> over_noop, over_ninja;
    for (size_t i = 0; i < t.size() && i < x.size() && i < y.size() && i < noop.size(); ++i) {
      over_noop.push_back((x[i] - t[i]) / noop[i]);
      over_ninja.push_back((x[i] - t[i]) / (y[i] - t[i]));
    }
    std::snprintf(line, sizeof line, "%-14s %-13s txmake (the touch taken off) %.2fx its no-op, %.3fx ninja -j%d", scenario.c_str(),
                  "every source:", median(over_noop), median(over_ninja), cores);
    ratio_lines.push_back(line);
    for (const fs::path& d : {recorded, built, alone}) fs::remove_all(d);
  }

  if (deps_size > 0) {
    // Two trees, because a build.ninja reads the dependency files in one way or the other.
    fs::path dir = base / ("deps-" + std::to_string(deps_size)), gcc_dir = base / ("deps-gcc-" + std::to_string(deps_size));
    generate_with_depfiles(dir, deps_size, false);
    generate_with_depfiles(gcc_dir, deps_size, true);
    std::string jobs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    for (const fs::path& d : {dir, gcc_dir}) {
      // Builds the objects in both trees, and in gcc_dir also lets ninja take the dependencies
      // into its own log, which its no-op runs then read.
      if (run({"ninja", "-j", jobs}, d).status != 0) {
        std::fprintf(stderr, "first ninja build failed in %s\n", d.c_str());
        return 1;
      }
      fs::remove(d / "txmakecomp.log");
      fs::remove(d / "txmakelink.log");
    }
    // The two ninja entries run the same command and differ only in their folder. make gets -r so
    // that it does not search its built-in rules.
    std::vector<Tool> tools = {
        {"txmake -c -k", {txmake, "-c", "-k", "project"}},
        {"floor+deps", {floor, "stat-deps", "sources.list"}},
        {"ninja depfile", {"ninja"}},
        {"ninja deps=gcc", {"ninja"}, gcc_dir},
        {"make -r -s", {"make", "-r", "-s"}},
    };
    auto stamp = fs::last_write_time(dir / "out.bin"), gcc_stamp = fs::last_write_time(gcc_dir / "out.bin");
    Results r = measure(tools, dir, rounds, 1, nullptr);
    if (fs::last_write_time(dir / "out.bin") != stamp || fs::last_write_time(gcc_dir / "out.bin") != gcc_stamp ||
        fs::exists(dir / "txmakecomp.log") || fs::exists(gcc_dir / "txmakecomp.log")) {
      std::fprintf(stderr, "a no-op run built something in %s or %s\n", dir.c_str(), gcc_dir.c_str());
      return 1;
    }
    std::string scenario = "deps " + std::to_string(deps_size);
    print_tools(scenario, tools, r);
    std::snprintf(line, sizeof line, "%-14s %-13s %.2fx floor+deps, %.2fx ninja depfile, %.2fx ninja deps=gcc, %.2fx make -r",
                  scenario.c_str(), "txmake -c -k:", paired_ratio(r, "txmake -c -k", "floor+deps"),
                  paired_ratio(r, "txmake -c -k", "ninja depfile"), paired_ratio(r, "txmake -c -k", "ninja deps=gcc"),
                  paired_ratio(r, "txmake -c -k", "make -r -s"));
    ratio_lines.push_back(line);
    std::snprintf(line, sizeof line, "%-14s %-13s txmake -c -k %.3fx ninja depfile, %.3fx ninja deps=gcc, %.3fx make -r",
                  scenario.c_str(), "peak memory:", rss_ratio(r, "txmake -c -k", "ninja depfile"),
                  rss_ratio(r, "txmake -c -k", "ninja deps=gcc"), rss_ratio(r, "txmake -c -k", "make -r -s"));
    ratio_lines.push_back(line);
    fs::remove_all(dir);
    fs::remove_all(gcc_dir);
  }

  if (build_size > 0) {
    fs::path dir = base / ("build-" + std::to_string(build_size));
    generate(dir, build_size);
    std::vector<Tool> tools = {
        {"txmake", {txmake, "project"}},
        {"floor+tools", {floor, "build", "sources.list"}},
        {"ninja -j1", {"ninja", "-j1"}},
        {"make -j1", {"make", "-s", "-j1"}},
    };
    // clean_build() goes before every run, so each tool compiles and links everything. There is no
    // warm-up here, so the first round counts too.
    Results r = measure(tools, dir, build_rounds, 0, [&] { clean_build(dir, build_size); });
    std::string scenario = "build " + std::to_string(build_size);
    print_tools(scenario, tools, r);
    ratio_lines.push_back(ratio_line(scenario, r, "txmake", "floor+tools", "ninja -j1", "make -j1"));

    // The same build with N tools at once, for each N.
    for (int n : jobs_counts) {
      std::string j = "-j" + std::to_string(n);
      std::vector<Tool> parallel = {
          {"txmake " + j, {txmake, j, "project"}},
          {"ninja " + j, {"ninja", j}},
          {"make " + j, {"make", "-s", j}},
      };
      Results pr = measure(parallel, dir, build_rounds, 0, [&] { clean_build(dir, build_size); });
      // Looks at a sample of the objects: for 2000 the step is 286, giving 0, 286 and so on to
      // 1716. The + 1 keeps the step above zero for sizes under 7. Only the last run's files can
      // be checked, since the ones before were cleaned away.
      for (int i = 0; i < build_size; i += build_size / 7 + 1) {
        if (!fs::exists(dir / object_of(source_name(i, 16))) || !fs::exists(dir / "out.bin")) {
          std::fprintf(stderr, "the %s build left out files in %s\n", j.c_str(), dir.c_str());
          return 1;
        }
      }
      std::string jscenario = "build " + std::to_string(build_size) + " " + j;
      print_tools(jscenario, parallel, pr);
      const std::string& t = parallel[0].label;
      const std::string& nj = parallel[1].label;
      const std::string& mk = parallel[2].label;
      std::snprintf(line, sizeof line, "%-16s %s: %.2fx %s, %.2fx %s; peak memory %.3fx %s, %.3fx %s", jscenario.c_str(),
                    t.c_str(), paired_ratio(pr, t, nj), nj.c_str(), paired_ratio(pr, t, mk), mk.c_str(),
                    rss_ratio(pr, t, nj), nj.c_str(), rss_ratio(pr, t, mk), mk.c_str());
      ratio_lines.push_back(line);
    }
    fs::remove_all(dir);
  }

  // Sources that are mostly fresh, among many other files: a tool that
  // writes nothing (/bin/true) keeps the folder as it is from round to round,
  // and the objects it did not write are made stale again before each.
  if (big_folder.size() == 2 && big_folder[0] > 0) {
    int n = big_folder[0], files = big_folder[1];
    fs::path own = base / "folder-own", big = base / "folder-big", true_bin = base / "bin-true";
    generate_flat(own, n, 0);
    generate_flat(big, n, files);
    fs::create_directories(true_bin);
    // bin-true is not removed at the end, and create_symlink fails on a name that exists.
    fs::remove(true_bin / "txcc");
    fs::create_symlink("/bin/true", true_bin / "txcc");
    // true_bin comes before the folder of fast tools, so txcc is /bin/true here and writes no
    // object. The change goes through env for these two commands only, and env's own start counts
    // in both times alike.
    std::string true_path = "PATH=" + true_bin.string() + ":" + path;
    std::vector<Tool> tools = {
        {"own folder -j15", {"env", true_path, txmake, "-j15", "-c", "-k", "project"}, own},
        {"big folder -j15", {"env", true_path, txmake, "-j15", "-c", "-k", "project"}, big},
    };
    // Both folders are reset before every run, whichever of them is next, so the work before each
    // run is the same.
    Results r = measure(tools, own, build_rounds, 1, [&] {
      make_stale(own, n);
      make_stale(big, n);
    });
    std::string scenario = "folder " + std::to_string(n);
    print_tools(scenario, tools, r);
    std::snprintf(line, sizeof line, "%-14s txmake -j15 among %d files: %.2fx the same in a folder of its own",
                  scenario.c_str(), files, paired_ratio(r, "big folder -j15", "own folder -j15"));
    ratio_lines.push_back(line);
    fs::remove_all(own);
    fs::remove_all(big);
  }

  std::printf("\nratios (median over rounds of each round's ratio):\n");
  for (const std::string& l : ratio_lines) std::printf("%s\n", l.c_str());
  // The report lies in the temporary folder, not under base, and run() removes it only before the
  // next run, so the last one is still there.
  fs::remove(report_path());
  return 0;
}
