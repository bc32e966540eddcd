// txmake --trace FILE end to end: the trace is parsed by python3's json (a
// strict UTF-8 decode first), and each row checks the tool runs' events
// (one per run, on the lanes of the job slots, never more at once than
// slots), txmake's own spans, and that the file is whole and alone (no
// temporary file left), also after a failure or an interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Checks the shape of the file and prints one line for each event: the
// phase letter, tid, ts, dur, the status (or -), then name, category and
// args.file (or lane name for M) as hex words behind an x.
const char* parser = R"(
import json, sys
trace = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))
assert isinstance(trace, dict) and set(trace) == {'traceEvents'}, repr(trace)[:200]
def word(text):
    assert isinstance(text, str), repr(text)
    return 'x' + text.encode('utf-8').hex()
def integer(value):
    assert isinstance(value, int) and not isinstance(value, bool) and value >= 0, repr(value)
    return str(value)
for e in trace['traceEvents']:
    assert e['pid'] == 1, e
    if e['ph'] == 'M':
        assert set(e) <= {'name', 'ph', 'pid', 'tid', 'args'} and set(e['args']) == {'name'}, e
        if e['name'] == 'process_name':
            assert e['args']['name'] == 'txmake', e
            continue
        assert e['name'] == 'thread_name', e
        print('M', integer(e['tid']), word(e['args']['name']))
        continue
    assert e['ph'] == 'X' and set(e) == {'name', 'cat', 'ph', 'ts', 'dur', 'pid', 'tid', 'args'}, e
    args = e['args']
    assert set(args) <= {'status', 'file'}, e
    status = args.get('status')
    assert status is None or (isinstance(status, int) and not isinstance(status, bool)), e
    print('X', integer(e['tid']), integer(e['ts']), integer(e['dur']), '-' if status is None else status,
          word(e['name']), word(e['cat']), word(args.get('file', '')))
)";

std::string unhex(const std::string& word) {
  std::string bytes;
  for (size_t i = 1; i + 1 < word.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct Event {
  long long tid = 0, ts = 0, dur = 0;
  std::string status;  // "-" for none
  std::string name, cat, file;
};

struct ParsedTrace {
  bool ok = false;
  std::map<long long, std::string> lanes;  // tid: name
  std::vector<Event> tools;                // tid > 0
  std::vector<Event> spans;                // tid 0
};

ParsedTrace parse_trace(const Sandbox& box, const fs::path& file) {
  ParsedTrace trace;
  write_file(box.root / "parse.py", parser);
  int status = -1;
  std::string out = run_in(box, "python3 ../parse.py '" + file.string() + "'", &status);
  EXPECT_EQ(status, 0) << out << "\nin:\n" << read_file(file);
  if (status != 0) return trace;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string ph, name;
    words >> ph;
    if (ph == "M") {
      long long tid;
      words >> tid >> name;
      EXPECT_EQ(trace.lanes.count(tid), 0u) << "lane named twice: " << tid;
      trace.lanes[tid] = unhex(name);
      continue;
    }
    Event e;
    std::string cat, file;
    words >> e.tid >> e.ts >> e.dur >> e.status >> name >> cat >> file;
    e.name = unhex(name);
    e.cat = unhex(cat);
    e.file = unhex(file);
    (e.tid == 0 ? trace.spans : trace.tools).push_back(e);
  }
  trace.ok = true;
  return trace;
}

// "name cat status" of each tool run, sorted.
std::vector<std::string> tool_runs(const ParsedTrace& trace) {
  std::vector<std::string> runs;
  for (const Event& e : trace.tools) runs.push_back(e.name + " " + e.cat + " " + e.status);
  std::sort(runs.begin(), runs.end());
  return runs;
}

// "name cat" of each span on txmake's lane, sorted.
std::vector<std::string> spans(const ParsedTrace& trace) {
  std::vector<std::string> names;
  for (const Event& e : trace.spans) {
    EXPECT_EQ(e.status, "-") << e.name;
    names.push_back(e.name + " " + e.cat);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const Event* find_span(const ParsedTrace& trace, const std::string& name, const std::string& cat) {
  for (const Event& e : trace.spans)
    if (e.name == name && e.cat == cat) return &e;
  return nullptr;
}

// The most tool runs going on at one moment; an end and a start at the same
// microsecond do not overlap.
int most_at_once(const std::vector<Event>& tools) {
  std::vector<std::pair<long long, int>> edges;
  for (const Event& e : tools) {
    edges.push_back({e.ts, 1});
    edges.push_back({e.ts + e.dur, -1});
  }
  std::sort(edges.begin(), edges.end());  // -1 before +1 at the same time
  int now = 0, most = 0;
  for (const auto& [time, step] : edges) most = std::max(most, now += step);
  return most;
}

// What holds for every trace of a run with up to `jobs` tools at once that
// took wall_us: times within the run, every lane named, each tool run on a
// lane of its own slot within its phase's span, and the spans of one lane
// nested or apart.
void check_times(const ParsedTrace& trace, int jobs, long long wall_us) {
  EXPECT_EQ(trace.lanes.count(0), 1u);
  if (trace.lanes.count(0)) { EXPECT_EQ(trace.lanes.at(0), "txmake"); }
  for (const auto& [tid, name] : trace.lanes) {
    if (tid > 0) { EXPECT_EQ(name, "slot " + std::to_string(tid)); }
  }
  std::vector<Event> all = trace.tools;
  all.insert(all.end(), trace.spans.begin(), trace.spans.end());
  for (const Event& e : all) {
    EXPECT_LE(e.ts + e.dur, wall_us) << e.name;
    EXPECT_EQ(trace.lanes.count(e.tid), 1u) << "lane without a name: " << e.tid;
  }
  EXPECT_LE(most_at_once(trace.tools), jobs);
  for (const Event& e : trace.tools) {
    EXPECT_GE(e.tid, 1) << e.name;
    EXPECT_LE(e.tid, jobs) << e.name;
    const Event* phase = find_span(trace, e.cat + " phase", e.cat);
    ASSERT_NE(phase, nullptr) << e.cat;
    EXPECT_GE(e.ts, phase->ts) << e.name;
    EXPECT_LE(e.ts + e.dur, phase->ts + phase->dur) << e.name;
  }
  // One lane holds one run at a time.
  for (const Event& a : all)
    for (const Event& b : all) {
      if (&a == &b || a.tid != b.tid) continue;
      bool apart = a.ts + a.dur <= b.ts || b.ts + b.dur <= a.ts;
      bool nested = (a.ts <= b.ts && b.ts + b.dur <= a.ts + a.dur) || (b.ts <= a.ts && a.ts + a.dur <= b.ts + b.dur);
      EXPECT_TRUE(apart || (a.tid == 0 && nested)) << a.name << " and " << b.name << " on lane " << a.tid;
    }
}

// No file below work/ but those of a run without --trace and the trace.
void expect_no_temporary(const Sandbox& box, const std::string& trace_name) {
  for (const std::string& name : box.files()) EXPECT_FALSE(name.starts_with(trace_name + ".")) << name;
}

using Env = std::vector<std::pair<std::string, std::string>>;

// a.c to j.c, k.s and l.s, linked into prog.
const std::vector<std::string> twelve = {"a.c", "b.c", "c.c", "d.c", "e.c", "f.c",
                                         "g.c", "h.c", "i.c", "j.c", "k.s", "l.s"};
std::string twelve_makefile() {
  std::string text = "[compile]\n";
  for (const std::string& name : twelve)
    if (name.ends_with(".c")) text += name + "\n";
  text += "[assemble]\nk.s\nl.s\n[link]\n";
  for (const std::string& name : twelve) text += name.substr(0, 1) + ".o ";
  return text + "\n[output]\nprog\n";
}

std::vector<std::string> ran(const std::vector<std::string>& sources, const std::map<std::string, int>& status = {}) {
  std::vector<std::string> runs;
  for (const std::string& name : sources) {
    std::string cat = name.ends_with(".c") ? "compile" : name.ends_with(".s") ? "assemble" : "link";
    runs.push_back(name + " " + cat + " " + std::to_string(status.count(name) ? status.at(name) : 0));
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

const std::vector<std::string> compile_spans = {"compile phase compile", "freshness probe compile"};
const std::vector<std::string> assemble_spans = {"assemble phase assemble", "freshness probe assemble"};

std::vector<std::string> all_of(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

struct Row {
  const char* name;
  std::vector<std::string> args;  // before "--trace trace.json p.m"
  Env env;
  int jobs;                       // at most so many runs at once
  std::vector<std::string> runs;  // "name cat status", sorted
  std::vector<std::string> spans;
  int exit = 0;
  int at_once = 0;  // so many runs were seen going on together
};

const std::string gather4 = "txcc:a.c=4 txcc:b.c=4 txcc:c.c=4 txcc:d.c=4";
const std::vector<std::string> read_and_clean_up = {"makefile read makefile", "clean-up clean-up"};

TEST(Trace, OneEventPerRunOnTheSlotsLanes) {
  NEED("python3");
  std::vector<std::string> with_prog = twelve;
  with_prog.push_back("prog");
  const Row rows[] = {
      // The first four wait for one another, so four run at once.
      {"a -j4 build", {"-j4"}, {{"STANDIN_TRACK", "1"}, {"STANDIN_GATHER", gather4}}, 4, ran(with_prog),
       all_of({read_and_clean_up, compile_spans, assemble_spans, {"link phase link"}}), 0, 4},
      {"the serial mode", {}, {}, 1, ran(with_prog),
       all_of({read_and_clean_up, compile_spans, assemble_spans, {"link phase link"}})},
      // b.c fails while all four run, and ends first; nothing starts after it.
      {"a failing run", {"-j4"},
       {{"STANDIN_TRACK", "1"},
        {"STANDIN_GATHER", gather4},
        {"STANDIN_AFTER", "txcc:a.c=b.c txcc:c.c=b.c txcc:d.c=b.c"},
        {"STANDIN_STATUS", "txcc:b.c=2"}},
       4, ran({"a.c", "b.c", "c.c", "d.c"}, {{"b.c", 2}}), all_of({read_and_clean_up, compile_spans}), 1, 4},
      {"a tool killed by a signal", {"-c"}, {{"STANDIN_SIGNAL", "txcc:a.c=KILL"}}, 1, ran({"a.c"}, {{"a.c", 137}}),
       all_of({read_and_clean_up, compile_spans}), 1},
      {"errors ignored", {"-i", "-j3"}, {{"STANDIN_STATUS", "txcc:c.c=1 txasm:l.s=3"}}, 3,
       ran(with_prog, {{"c.c", 1}, {"l.s", 3}}),
       all_of({read_and_clean_up, compile_spans, assemble_spans, {"link phase link"}}), 0},
      {"a failing link", {"-j2"}, {{"STANDIN_STATUS", "txlink=1"}}, 2, ran(with_prog, {{"prog", 1}}),
       all_of({read_and_clean_up, compile_spans, assemble_spans, {"link phase link"}}), 1},
      // Nothing runs, so there is no tool run; a dry run cleans nothing up.
      {"a dry run", {"-n", "-j4"}, {}, 4, {},
       all_of({{"makefile read makefile"}, compile_spans, assemble_spans, {"link phase link"}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    box.write("p.m", twelve_makefile());
    for (const std::string& name : twelve) box.write(name, "");
    std::vector<std::string> args = row.args;
    for (const char* arg : {"--trace", "trace.json", "p.m"}) args.push_back(arg);
    auto before = std::chrono::steady_clock::now();
    RunResult result = run_txmake_in(box, args, row.env);
    long long wall_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(result.status, row.exit) << result.out << result.err;
    EXPECT_EQ(box.calls().find("timed out"), std::string::npos) << box.calls();
    ParsedTrace trace = parse_trace(box, box.work / "trace.json");
    if (!trace.ok) continue;
    EXPECT_EQ(tool_runs(trace), row.runs);
    EXPECT_EQ(spans(trace), row.spans);
    check_times(trace, row.jobs, wall_us);
    if (row.at_once > 0) { EXPECT_EQ(most_at_once(trace.tools), row.at_once); }
    const Event* read = find_span(trace, "makefile read", "makefile");
    if (read) { EXPECT_EQ(read->file, "p.m"); }
    // Its phases one after another.
    const Event* compile = find_span(trace, "compile phase", "compile");
    const Event* assemble = find_span(trace, "assemble phase", "assemble");
    if (compile && assemble) { EXPECT_LE(compile->ts + compile->dur, assemble->ts); }
    expect_no_temporary(box, "trace.json");
    // Made as any new file is, under the umask.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(box.work / "trace.json").permissions(), static_cast<fs::perms>(0666 & ~mask));
  }
}

// A file of the same name is replaced whole; names with bytes JSON must
// escape come out as they are.
TEST(Trace, OddNamesAndAnOldTrace) {
  NEED("python3");
  Sandbox box;
  // The shell makes three words of it, the last the source the stand-in sees.
  const std::string odd = "it\"s\"\\x\ty.c \x01.c";
  box.write("odd.m", "[compile]\n" + odd + "\n\xC3\xBC.c\n");
  box.write(odd, "");
  box.write("\xC3\xBC.c", "");
  // An earlier trace is known by its first line; this one is longer than
  // the new one.
  box.write("old.json", "{\"traceEvents\": [\n{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"args\": "
                        "{\"name\": \"txmake\"}},\n" + std::string(100000, 'x'));
  RunResult result = run_txmake_in(box, {"--trace=old.json", "odd"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  ParsedTrace trace = parse_trace(box, box.work / "old.json");
  EXPECT_EQ(tool_runs(trace), (std::vector<std::string>{odd + " compile 0", "\xC3\xBC.c compile 0"}));
  const Event* read = find_span(trace, "makefile read", "makefile");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->file, "odd.m");  // the name read, suffix and all
  expect_no_temporary(box, "old.json");
}

// SIGTERM while four tools run: each of them is in the trace, which is
// whole, and no temporary file is left.
TEST(Trace, InterruptLeavesAWholeTrace) {
  NEED("python3");
  Sandbox box;
  box.write("p.m", twelve_makefile());
  for (const std::string& name : twelve) box.write(name, "");
  auto before = std::chrono::steady_clock::now();
  RunResult result = run_txmake_in(box, {"-j4", "--trace", "trace.json", "p"},
                                   {{"STANDIN_TRACK", "1"},
                                    {"STANDIN_GATHER", gather4},
                                    {"STANDIN_SIGNAL", "txcc:a.c=WAIT txcc:b.c=WAIT txcc:c.c=WAIT txcc:d.c=DRIVER-TERM"}});
  long long wall_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
  EXPECT_EQ(result.status, 143);
  EXPECT_EQ(result.err, "txmake: the build was interrupted by SIGTERM\n");
  EXPECT_TRUE(processes_gone(box.waiting_processes()));
  ParsedTrace trace = parse_trace(box, box.work / "trace.json");
  ASSERT_TRUE(trace.ok);
  std::vector<std::string> names;
  for (const Event& e : trace.tools) {
    names.push_back(e.name);
    EXPECT_NE(e.status, "0") << e.name;  // ended by the signal passed on
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.c", "b.c", "c.c", "d.c"}));
  EXPECT_EQ(spans(trace), all_of({read_and_clean_up, compile_spans}));
  check_times(trace, 4, wall_us);
  EXPECT_EQ(most_at_once(trace.tools), 4);
  expect_no_temporary(box, "trace.json");
}

// A trace that cannot be written is said on standard error and the status
// is 1; the build and standard output are those of a run without --trace.
TEST(Trace, UnwritableTraceIsLostOutput) {
  struct Case {
    const char* name;
    std::string arg;
    std::string err;  // the start of standard error
  } cases[] = {
      {"no such folder", "--trace=no/such/trace.json",
       "txmake: the trace could not be written to no/such/trace.json: "},
      // refused before the build
      {"a folder of that name", "--trace=folder",
       "txmake: --trace folder: folder exists and is a folder; a trace is written to a new name, over an earlier "
       "trace, or into a FIFO or a character device\n"},
      {"no file name", "--trace=", "txmake: --trace needs a file name\n"},
  };
  auto project = [](const Sandbox& box) {
    box.write("p.m", "[compile]\na.c\nb.c\n[assemble]\nk.s\n[link]\na.o b.o k.o\n");
    for (const char* name : {"a.c", "b.c", "k.s", "folder/inside"}) box.write(name, "");
  };
  Sandbox plain;
  project(plain);
  RunResult without = run_txmake_in(plain, {"p"});
  ASSERT_EQ(without.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    project(box);
    RunResult result = run_txmake_in(box, {c.arg, "p"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    if (c.err.ends_with("\n")) {
      // Nothing is built on a command line that asks for a trace without a
      // file, or for one that would replace a folder.
      EXPECT_EQ(result.out, banner);
      EXPECT_EQ(box.calls(), "");
      continue;
    }
    EXPECT_EQ(result.out, without.out);
    EXPECT_EQ(box.calls(), plain.calls());
    EXPECT_EQ(box.files(), plain.files());  // no temporary file either
  }
}

// The trace goes where it was to go when the run started: a file that a
// tool has put there since, a FIFO in place of a new name or a link turned
// to another earlier trace, is not replaced nor written into; standard error
// says so, and the status is 1.
TEST(Trace, NotOverAFileThatToolsPutThereSince) {
  struct Case {
    const char* name;
    const char* before;  // what the compiler finds at t.json when it runs
    const char* tool;    // what it does to it
  } cases[] = {
      {"a FIFO made at a new name", "", "mkfifo t.json"},
      {"a link turned to another file", "ln -s old.json t.json", "ln -sfn other.json t.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("p.m", "[compile]\na.c\n");
    box.write("a.c", "");
    ASSERT_EQ(run_txmake_in(box, {"--trace", "old.json", "p"}).status, 0);  // an earlier trace
    const std::string old_trace = read_file(box.work / "old.json");
    box.write("other.json", old_trace);  // an earlier trace too
    if (*c.before) {
      ASSERT_EQ(std::system(("cd '" + box.work.string() + "' && " + c.before).c_str()), 0);
    }
    fs::remove(box.bin / "txcc");
    write_file(box.bin / "txcc", std::string("#!/bin/sh\n") + c.tool + "\n: > a.o\n");
    fs::permissions(box.bin / "txcc", fs::perms::owner_all);
    RunResult result = run_txmake_in(box, {"-f", "--trace", "t.json", "p"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err,
              "txmake: the trace could not be written to t.json: it is no longer the file it was when the run "
              "started\n");
    EXPECT_EQ(read_file(box.work / "other.json"), old_trace);
    EXPECT_EQ(read_file(box.work / "old.json"), old_trace);
    EXPECT_TRUE(fs::exists(box.work / "a.o"));
  }
}

// --trace FILE takes the next argument whatever it is, so that name is no
// makefile; and it means nothing to --compdb, --help and --version.
TEST(Trace, TheFileNameIsNoMakefile) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\n");
  box.write("a.c", "");
  RunResult result = run_txmake_in(box, {"--trace", "--help", "p"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, banner);
  EXPECT_TRUE(fs::exists(box.work / "--help"));
  RunResult compdb = run_txmake_in(box, {"--compdb", "--trace", "p", "p"});
  EXPECT_EQ(compdb.status, 0) << compdb.err;
  EXPECT_EQ(compdb.err, "");
  EXPECT_TRUE(compdb.out.starts_with("[\n")) << compdb.out;
  EXPECT_EQ(std::count(compdb.out.begin(), compdb.out.end(), '\n'), 3) << compdb.out;  // one entry
  RunResult help = run_txmake_in(box, {"--help", "--trace", "h.json"});
  EXPECT_EQ(help.status, 0);
  EXPECT_FALSE(fs::exists(box.work / "h.json"));
}

}  // namespace

namespace {

// What --trace FILE does with each kind of file that FILE can be: a new name
// or an earlier trace is replaced whole; a FIFO, a character device or a
// name of standard output or error is written into; anything else is
// refused before the build, which then runs nothing, writes nothing and
// ends with status 1.
TEST(Trace, TheFileDecidesHowTheTraceIsWritten) {
  const std::string refusal_end =
      "; a trace is written to a new name, over an earlier trace, or into a FIFO or a character device\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the project is laid out
    std::string err;                // "" for a run that builds and writes the trace
  } refused[] = {
      {"the makefile read", {"--trace", "p.m", "p"}, "txmake: --trace p.m: p.m is a makefile of this run"},
      {"the makefile read, with --clean", {"--clean", "--trace", "p.m", "p"},
       "txmake: --trace p.m: p.m is a makefile of this run"},
      // The -j4 --trace p.mak typo: p.mak is the trace's name, no makefile.
      {"a makefile given as the trace", {"-j4", "--trace", "p.m"}, "txmake: --trace p.m: p.m exists and is not a trace"},
      {"a makefile spelt otherwise", {"--trace=./sub/../p.m", "p"},
       "txmake: --trace ./sub/../p.m: ./sub/../p.m is a makefile of this run"},
      {"a link to the makefile", {"--trace", "to-p", "p"}, "txmake: --trace to-p: to-p is a makefile of this run"},
      {"a source", {"--trace", "a.c", "p"}, "txmake: --trace a.c: a.c exists and is not a trace"},
      {"a listed entry yet to be made", {"--trace", "prog", "p"}, "txmake: --trace prog: prog is named in a makefile of this run"},
      {"an object yet to be made", {"--trace", "a.o", "p"}, "txmake: --trace a.o: a.o is written by the build beside a.c"},
      {"an intermediate file", {"--trace", "b.s", "p"}, "txmake: --trace b.s: b.s is written by the build beside b.c"},
      {"the linker's file", {"--trace", "./txmake.tmp", "p"}, "txmake: --trace ./txmake.tmp: ./txmake.tmp is a file of txmake's own"},
      {"a folder", {"--trace", "sub", "p"}, "txmake: --trace sub: sub exists and is a folder"},
      {"a link to nothing", {"--trace", "dangling", "p"}, "txmake: --trace dangling: dangling is a symbolic link to no file"},
      {"another descriptor", {"--trace", "fd3", "p"},
       "txmake: --trace fd3: fd3 is a descriptor other than standard output and standard error"},
  };
  auto project = [](const Sandbox& box) {
    box.write("p.m", "[compile]\na.c\nb.c\n[link]\na.o b.o\n[output]\nprog\n");
    box.write("a.c", "");
    box.write("b.c", "");
    box.write("sub/x", "");
    fs::create_symlink("p.m", box.work / "to-p");
    fs::create_symlink("nothing", box.work / "dangling");
    fs::create_symlink("/proc/self/fd/3", box.work / "fd3");
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    project(box);
    std::vector<std::string> before = box.files();
    RunResult result = run_txmake_in(box, c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, c.err + refusal_end);
    EXPECT_EQ(box.calls(), "");
    EXPECT_EQ(box.files(), before);
    EXPECT_EQ(read_file(box.work / "p.m"), "[compile]\na.c\nb.c\n[link]\na.o b.o\n[output]\nprog\n");
  }
}

std::string fresh_trace(const std::string& text) {
  return text.starts_with("{\"traceEvents\": [\n") && text.ends_with("\n]}\n") ? "a trace" : text;
}

TEST(Trace, WrittenIntoFifosDevicesAndStandardOutput) {
  auto project = [](const Sandbox& box) {
    box.write("p.m", "[compile]\na.c\n");
    box.write("a.c", "");
  };
  const std::string built = "txcc a.c > txmakecomp.log\n";
  {
    SCOPED_TRACE("a link to standard output, which is a file");
    Sandbox box;
    project(box);
    fs::create_symlink("/proc/self/fd/1", box.work / "out");
    RunResult result = run_txmake_in(box, {"--trace", "out", "p"});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(result.out.starts_with(banner));
    EXPECT_EQ(fresh_trace(result.out.substr(banner.size())), "a trace");
    EXPECT_TRUE(fs::is_symlink(box.work / "out"));
    EXPECT_EQ(box.calls(), built);
  }
  {
    SCOPED_TRACE("a link to a link to standard error");
    Sandbox box;
    project(box);
    fs::create_symlink("/proc/self/fd/2", box.work / "err");
    fs::create_symlink("err", box.work / "err2");
    RunResult result = run_txmake_in(box, {"--trace=err2", "p"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(fresh_trace(result.err), "a trace");
    EXPECT_TRUE(fs::is_symlink(box.work / "err"));
  }
  {
    SCOPED_TRACE("a FIFO that is read");
    Sandbox box;
    project(box);
    ASSERT_EQ(mkfifo((box.work / "fifo").c_str(), 0644), 0);
    int reader = open((box.work / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunResult result = run_txmake_in(box, {"--trace", "fifo", "p"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(fresh_trace(got), "a trace");
    EXPECT_EQ(fs::status(box.work / "fifo").type(), fs::file_type::fifo);
  }
  {
    SCOPED_TRACE("a FIFO that nobody reads");
    Sandbox box;
    project(box);
    ASSERT_EQ(mkfifo((box.work / "fifo").c_str(), 0644), 0);
    RunResult result = run_txmake_in(box, {"--trace", "fifo", "p"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "txmake: the trace could not be written to fifo: no process reads it\n");
    EXPECT_EQ(box.calls(), built);  // known only at the end
    EXPECT_EQ(fs::status(box.work / "fifo").type(), fs::file_type::fifo);
  }
  {
    SCOPED_TRACE("a character device: a null device of the test's own");
    Sandbox box;
    project(box);
    if (mknod((box.work / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      std::cout << "no null device made (" << std::strerror(errno) << "): that case is not run\n";
    } else {
      struct stat made;
      ASSERT_EQ(lstat((box.work / "null").c_str(), &made), 0);
      RunResult result = run_txmake_in(box, {"--trace", "null", "p"});
      EXPECT_EQ(result.status, 0) << result.err;
      struct stat st;
      ASSERT_EQ(lstat((box.work / "null").c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
      EXPECT_EQ(st.st_mode, made.st_mode);
    }
  }
  {
    SCOPED_TRACE("a link to an earlier trace");
    Sandbox box;
    project(box);
    box.write("keep/x", "");
    ASSERT_EQ(run_txmake_in(box, {"--trace", "keep/t.json", "p"}).status, 0);  // an earlier trace
    fs::create_symlink("keep/t.json", box.work / "t");
    box.write("keep/t.json", read_file(box.work / "keep/t.json") + std::string(5000, ' '));
    RunResult result = run_txmake_in(box, {"-f", "--trace", "t", "p"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(box.work / "t"));
    EXPECT_EQ(fresh_trace(read_file(box.work / "keep/t.json")), "a trace");
  }
}

}  // namespace
