// txmake run end to end: each row lays out files in a fresh directory, runs
// the built txmake with stand-in tools first on PATH, and checks standard
// output byte for byte, the tool calls, every file left behind and the exit
// status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "sandbox.h"
#include "test_files.h"

namespace {

const std::string usage =
    "Usage  : txmake [ -options ] makefile\n"
    "Options: none  compile, assemble & link file(s)\n"
    "         -a    assemble file(s)\n"
    "         -c    compile file(s)\n"
    "         -d    display compilation\n"
    "         -f    force compilation\n"
    "         -i    ignore compilation errors\n"
    "         -k    keep compiler-assembled file(s)\n"
    "         -l    link object file(s)\n";

// --help: the usage, then a line for each option beyond it.
const std::string help_more =
    "More   : -jN   run up to N tools at once (-j: as many as there are processors)\n"
    "         -n    print the commands that would run, and run nothing\n"
    "         --explain    say on standard error why each source is rebuilt\n"
    "         --compdb     print the compilation database (compile_commands.json), run nothing\n"
    "         --trace FILE write a trace of the run (Chrome trace-event JSON)\n"
    "         --watch      build, then build again whenever a file the build read changes\n"
    "         --clean      remove the files a build writes (-n: list them)\n"
    "         --help       this text\n"
    "         --version    the banner alone\n";

const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";
const std::string assemble_failed =
    "\nERROR: Could not assemble file. Please check errors, global options and assembler paths.\n";
std::string interrupted(const std::string& signal) { return "txmake: the build was interrupted by " + signal + "\n"; }

const std::string link_failed =
    "\nERROR: Could not link files. Please check errors, global options and linker paths.\n";

enum class Make { file, symlink, hardlink };

struct File {
  std::string path;
  std::string content;  // for a link: what it points to, relative to work/ for a hard link
  int time = 0;         // seconds after a fixed base
  Make make = Make::file;
};

File symlink_to(std::string path, std::string target) { return {std::move(path), std::move(target), 0, Make::symlink}; }
File hardlink_to(std::string path, std::string target) { return {std::move(path), std::move(target), 0, Make::hardlink}; }

using Env = std::vector<std::pair<std::string, std::string>>;

struct Row {
  const char* name;
  std::vector<File> files;
  std::vector<std::string> args;
  Env env;
  std::string output;  // after the banner
  std::string calls;
  std::vector<std::string> after;  // every file left: "path", or "path=content"
  int exit;
  std::string err = "";  // the shell's own report of a killed tool, the places of makefile errors
};

// The line on standard error for a failed run: its entry's place, the source,
// what became of the tool, where its output is; with -i a warning.
std::string failed_run(const std::string& place, const std::string& source, const std::string& what,
                       const std::string& log, bool ignored = false) {
  return place + (ignored ? ": warning: " : ": error: ") + source + ": " + what + (ignored ? ", ignored (-i)" : "") +
         "; standard output in " + log + ", standard error above\n";
}

// A project with two C sources, one assembler source and everything to link.
const std::string demo_mak =
    "; demo project\n"
    "[GlobalCompile]\n   -g   ; debug\n"
    "[compile]\nMain.c\nutil.c\n"
    "[assemble]\nboot.s\n"
    "[link]\nmain.o util.o boot.o\n"
    "[linklibraries]\nlibc.a\n"
    "[output]\ndemo.elf\n";

std::vector<File> demo(std::vector<File> more = {}) {
  std::vector<File> files = {{"demo.mak", demo_mak}, {"main.c", "int main;\n"}, {"util.c", "int util;\n"},
                             {"boot.s", "; boot\n"}};
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

// Each call is the command line txmake gave the shell, byte for byte: the
// globalcompile entry "-g" keeps its three trailing blanks.
const std::string demo_link_file = "  txmake.tmp: main.o util.o boot.o -l libc.a -o demo.elf |\n";
const std::string demo_link_call = "txlink -f txmake.tmp > txmakelink.log\n" + demo_link_file;
const std::string demo_compile_calls = "txcc -g    main.c > txmakecomp.log\ntxcc -g    util.c > txmakecomp.log\n";
const std::string demo_calls = demo_compile_calls + "txasm boot.s > txmakeasm.log\n" + demo_link_call;

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> demo_sources = {"boot.s", "demo.mak", "main.c", "util.c"};
const std::vector<std::string> demo_built = with(
    demo_sources, {"boot.o=object of boot.s\n", "demo.elf=linked\n", "main.o=object of main.c\n",
                   "util.o=object of util.c\n", "txmakecomp.log=txcc output for util.c\n",
                   "txmakeasm.log=txasm output for boot.s\n", "txmakelink.log=txlink output for txmake.tmp\n"});

// What -n prints for a real run's calls: each line as the shell got it, and
// under the link command the linker file's content, where the stand-in noted
// it as "  txmake.tmp: CONTENT|".
std::string dry_lines(const std::string& calls) {
  const std::string head = "  txmake.tmp: ";
  std::string text = calls;
  for (size_t at; (at = text.find(head)) != std::string::npos;) {
    text.erase(at, head.size());
    size_t bar = text.find("|\n", at);
    if (bar != std::string::npos) text.erase(bar, 1);
  }
  return text;
}

std::string explained(const std::vector<std::pair<std::string, std::string>>& reasons) {
  std::string text;
  for (const auto& [source, why] : reasons) text += "txmake: explain: " + source + ": " + why + "\n";
  return text;
}

// A project whose sources are each out of date for another reason; c.c,
// d.c and h.c are fresh by their own times and judged by their dependency
// files, which the compiler wrote.
std::vector<File> reasons_project() {
  return {{"p.m", "[compile]\na.c\nb.c\nc.c\nd.c\ne.c\nf.c\ng.c\nh.c\nok.c\n"},
          {"a.c", "", 0},
          {"b.c", "", 10}, {"b.o", "b", 3},
          {"c.c", "", 10}, {"c.o", "c", 10},
          {"d.c", "", 0}, {"d.o", "d", 5}, {"d.d", "d.o: d.c d.h\n"}, {"d.h", "", 6},
          {"e.c", "", 0}, {"e.o", "e", 5}, {"e.d", "e.o: e.c gone.h\n"},
          {"f.c", "", 0}, {"f.o", "f", 5}, {"f.d", ""},
          {"g.c", "", 0}, {"g.o", "g", 5}, {"g.d", "g.o g.c\n"},
          {"h.c", "", 0}, {"h.o", "h", 5}, symlink_to("h.d", "h.d"),  // a loop: it cannot be opened, even by root
          {"ok.c", "", 0}, {"ok.o", "ok", 5}, {"ok.d", "ok.o: ok.c ok.h\n"}, {"ok.h", "", 1}};
}
const std::vector<std::string> reasons_sources = {"p.m", "a.c", "b.c", "c.c", "d.c", "d.d", "d.h", "e.c", "e.d",
                                                  "f.c", "f.d", "g.c", "g.d", "h.c", "h.d", "ok.c", "ok.d", "ok.h"};
const std::string reasons_calls =
    "txcc a.c > txmakecomp.log\ntxcc b.c > txmakecomp.log\ntxcc c.c > txmakecomp.log\ntxcc d.c > txmakecomp.log\n"
    "txcc e.c > txmakecomp.log\ntxcc f.c > txmakecomp.log\ntxcc g.c > txmakecomp.log\ntxcc h.c > txmakecomp.log\n";
const std::string reasons_explained = explained({{"a.c", "a.o does not exist"},
                                                 {"b.c", "b.c is newer than b.o by 7 s"},
                                                 {"c.c", "c.c and c.o are from the same second"},
                                                 {"d.c", "d.h, named in d.d, is newer than d.o by 1 s"},
                                                 {"e.c", "gone.h, named in e.d, does not exist"},
                                                 {"f.c", "f.d is empty"},
                                                 {"g.c", "g.d is malformed"},
                                                 {"h.c", "h.d cannot be read"}});

const std::string long_options(250, 'o');
// An option line as long as real projects write them: the flag after it
// stands past column 255.
std::string flags_of_length(size_t length) {
  std::string flags;
  while (flags.size() < length) flags += "-wextra ";
  return flags;
}
const std::string flags_300 = flags_of_length(300);
const std::string cut_entry(300, 'x');
const std::string cut_warning =
    "p.m:2: warning: this line is longer than 255 characters: [compile] takes it as entries of at most 255 "
    "characters each\n";
const std::string long_source = std::string(200, 's') + ".c";

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }


// calls_in_any_order: runs that go on at once note their calls in the order
// they happen to start.
void check_row(const Row& row, bool calls_in_any_order = false) {
  Sandbox box;
  for (const File& file : row.files) {
    std::filesystem::path path = box.work / file.path;
    if (file.make != Make::file) std::filesystem::create_directories(path.parent_path());
    if (file.make == Make::symlink) std::filesystem::create_symlink(file.content, path);
    if (file.make == Make::hardlink) std::filesystem::create_hard_link(box.work / file.content, path);
    if (file.make == Make::file) box.write(file.path, file.content, file.time);
  }
  RunResult result = run_txmake_in(box, row.args, row.env);

  EXPECT_EQ(result.out, banner + row.output);
  if (calls_in_any_order) {
    EXPECT_EQ(sorted_lines(box.calls()), sorted_lines(row.calls));
  } else {
    EXPECT_EQ(box.calls(), row.calls);
  }
  EXPECT_EQ(result.status, row.exit);
  EXPECT_EQ(result.err, row.err);
  EXPECT_TRUE(processes_gone(box.waiting_processes())) << "a process that a tool started is still running";
  expect_files(box, row.after);
}

const std::vector<Row> rows = {
        // The command line.
        Row{"no_arguments", {{"main.s", "x"}}, {}, {}, usage, "", {"main.s"}, 0},
        Row{"only_options", {}, {"-c", "-d"}, {}, "", "", {}, 0},
        // --help and --version wherever they stand: no makefile is read, not
        // even one that is missing, and no tool runs.
        Row{"help_prints_usage_and_builds_nothing", demo({{"main.s", "x"}}), {"nothere", "demo", "-c", "--help"}, {},
            usage + help_more, "", with(demo_sources, {"main.s"}), 0},
        Row{"version_prints_the_banner_and_builds_nothing", demo(), {"-c", "--version", "demo", "nothere"}, {}, "", "",
            demo_sources, 0},
        Row{"h_alone_is_help", demo(), {"demo", "-h"}, {}, usage + help_more, "", demo_sources, 0},
        Row{"h_with_more_letters_is_unknown", demo(), {"-hx", "demo"}, {}, "", demo_calls, demo_built, 0,
            "txmake: warning: unknown option -hx ignored\n"},
        // A word of digits after -j is its count, not a makefile: -j 1 is
        // the serial mode.
        Row{"j_space_count_is_no_makefile", demo(), {"-j", "1", "demo"}, {}, "", demo_calls, demo_built, 0},
        Row{"j_space_word_is_a_makefile", demo(), {"-j", "demo", "-j1"}, {}, "", demo_calls, demo_built, 0},
        Row{"first_of_version_and_help_counts", {}, {"--version", "--help"}, {}, "", "", {}, 0},
        // Unknown options are ignored, with a warning on standard error for
        // each (once, however often it is given) and the nearest known option
        // when one is close.
        Row{"other_long_options_ignored", demo(), {"--helpme", "--Version", "--help=all", "--", "demo", "--helpme"}, {}, "",
            demo_calls, demo_built, 0,
            "txmake: warning: unknown option --helpme ignored\n"
            "txmake: warning: unknown option --Version ignored; did you mean --version?\n"
            "txmake: warning: unknown option --help=all ignored; did you mean --help?\n"
            "txmake: warning: unknown option -- ignored\n"},
        Row{"ignored_options", demo(), {"-x", "-", "-C", "demo", "-x"}, {}, "", demo_calls, demo_built, 0,
            "txmake: warning: unknown option -x ignored\n"
            "txmake: warning: unknown option - ignored\n"
            "txmake: warning: unknown option -C ignored; did you mean -c?\n"},
        Row{"misspelt_options_ignored", demo(), {"--explian", "-v", "--keep-going", "-help", "demo"}, {}, "",
            demo_calls, demo_built, 0,
            "txmake: warning: unknown option --explian ignored; did you mean --explain?\n"
            "txmake: warning: unknown option -v ignored\n"
            "txmake: warning: unknown option --keep-going ignored\n"
            "txmake: warning: unknown option -help ignored; did you mean --help?\n"},
        Row{"unknown_option_warned_also_with_help", {}, {"--hlep", "--help"}, {}, usage + help_more, "", {}, 0,
            "txmake: warning: unknown option --hlep ignored; did you mean --help?\n"},
        Row{"makefile_suffixes_tried_in_order",
            {{"proj.mak", "[compile]\na.c\n"}, {"proj.make", "[compile]\nb.c\n"}, {"a.c", ""}, {"b.c", ""}},
            {"-c", "proj"}, {}, "", "txcc a.c > txmakecomp.log\n",
            {"proj.mak", "proj.make", "a.c", "a.o", "b.c", "txmakecomp.log"}, 0},
        Row{"name_itself_before_suffixes", {{"proj", "[compile]\na.c\n"}, {"proj.m", "[compile]\nb.c\n"}, {"a.c", ""}},
            {"-c", "proj"}, {}, "", "txcc a.c > txmakecomp.log\n", {"proj", "proj.m", "a.c", "a.o", "txmakecomp.log"}, 0},
        Row{"suffix_added_to_whole_name", {{"proj.txt.make", "[compile]\na.c\n"}, {"a.c", ""}},
            {"-c", "proj.txt"}, {}, "", "txcc a.c > txmakecomp.log\n", {"proj.txt.make", "a.c", "a.o", "txmakecomp.log"}, 0},
        Row{"directory_is_not_a_makefile", {{"proj/x", ""}, {"proj.m", "[compile]\na.c\n"}, {"a.c", ""}},
            {"-c", "proj"}, {}, "", "txcc a.c > txmakecomp.log\n", {"proj/x", "proj.m", "a.c", "a.o", "txmakecomp.log"}, 0},
        Row{"missing_makefile_stops_phases_not_reading",
            {{"b.mak", "[compile]\nb.c\n[bogus]\n"}, {"b.c", ""}, {"b.s", ""}}, {"nothere", "b"}, {},
            "\nERROR: File nothere not found\n\nERROR: Block type 'bogus' is not valid\n", "", {"b.mak", "b.c"}, 1,
            "txmake: no makefile nothere: tried nothere, nothere.m, nothere.mak and nothere.make\nb.mak:3: error: Block type 'bogus' is not valid\n"},
        Row{"same_makefile_twice", {{"p.mak", "[compile]\na.c\n"}, {"a.c", ""}}, {"p", "-f", "p"}, {}, "",
            "txcc a.c > txmakecomp.log\ntxcc a.c > txmakecomp.log\n", {"p.mak", "a.c", "a.o", "txmakecomp.log"}, 0},
        Row{"block_carries_into_next_makefile",
            {{"one.m", "[link]\na.o\n"}, {"two.m", "b.o\n[output]\nab\n"}}, {"-l", "one", "two"}, {}, "",
            "txlink -f txmake.tmp > txmakelink.log\n  txmake.tmp: a.o b.o -o ab |\n",
            {"one.m", "two.m", "ab=linked\n", "txmakelink.log"}, 0},
        // A makefile saved on Windows: a byte-order mark before its first
        // line, CR LF line ends. The mark is skipped at the start of each
        // makefile only.
        Row{"byte_order_mark_skipped",
            {{"one.m", "\xEF\xBB\xBF[Link]\r\na.o\r\n"}, {"two.m", "\xEF\xBB\xBF" "b.o\r\n[output]\r\nab\r\n"}},
            {"-l", "one", "two"}, {}, "", "txlink -f txmake.tmp > txmakelink.log\n  txmake.tmp: a.o b.o -o ab |\n",
            {"one.m", "two.m", "ab=linked\n", "txmakelink.log"}, 0},
        Row{"byte_order_mark_inside_is_text", {{"p.m", "[compile]\n\xEF\xBB\xBF" "a.c\n"}, {"a.c", ""}}, {"p"}, {},
            "compile: file \xEF\xBB\xBF" "a.c not found\n", "", {"p.m", "a.c"}, 0},
        Row{"entry_outside_block", {{"p.m", "stray.c\n[compile]\na.c\n"}, {"a.c", ""}, {"a.s", ""}}, {"p"}, {},
            "\nERROR: 'stray.c' does not belong in a valid block!\n", "", {"p.m", "a.c"}, 1,
            "p.m:1: error: 'stray.c' does not belong in a valid block!\n"},

        // Phase selection.
        Row{"assemble_only", demo(), {"-a", "demo"}, {}, "", "txasm boot.s > txmakeasm.log\n",
            with(demo_sources, {"boot.o", "txmakeasm.log"}), 0},
        Row{"compile_and_link", demo(), {"-c", "-l", "demo"}, {}, "",
            demo_compile_calls + demo_link_call,
            with(demo_sources, {"main.o", "util.o", "demo.elf", "txmakecomp.log", "txmakelink.log"}), 0},
        Row{"options_after_makefile", demo(), {"demo", "-a"}, {}, "", "txasm boot.s > txmakeasm.log\n",
            with(demo_sources, {"boot.o", "txmakeasm.log"}), 0},

        // Freshness.
        Row{"full_build", demo({{"demo.elf", "old", 0}}), {"demo"}, {}, "", demo_calls, demo_built, 0},
        Row{"up_to_date_objects_are_not_rebuilt",
            demo({{"main.o", "m", 5}, {"util.o", "u", 1}, {"boot.o", "b", 9}}), {"demo"}, {}, "",
            demo_link_call,
            with(demo_sources, {"main.o=m", "util.o=u", "boot.o=b", "demo.elf", "txmakelink.log"}), 0},
        Row{"same_second_or_older_is_rebuilt",
            demo({{"main.c", "", 10}, {"main.o", "m", 10}, {"util.c", "", 10}, {"util.o", "u", 3},
                  {"boot.o", "b", 11}}),
            {"-c", "-a", "demo"}, {}, "", demo_compile_calls,
            with(demo_sources, {"main.o", "util.o", "boot.o=b", "txmakecomp.log"}), 0},
        Row{"force_rebuilds_everything", demo({{"main.o", "m", 5}, {"util.o", "u", 5}, {"boot.o", "b", 5}}),
            {"-f", "demo"}, {}, "", demo_calls, demo_built, 0},
        Row{"object_name_cut_at_first_dot",
            {{"p.m", "[compile]\nsrc.old/main.c\n"}, {"src.old/main.c", "", 0}, {"src.o", "", 5}},
            {"-c", "p"}, {}, "", "", {"p.m", "src.old/main.c", "src.o"}, 0},
        // The search for the first dot passes over leading ./ and ../ parts.
        Row{"leading_dot_slash_keeps_the_name",
            {{"p.m", "[compile]\n./a.c\n./b.c\n.//sub/c.c\n"}, {"a.c", "", 0}, {"b.c", "", 0}, {"b.o", "b", 5},
             {"sub/c.c", "", 0}},
            {"-c", "p"}, {}, "", "txcc ./a.c > txmakecomp.log\ntxcc .//sub/c.c > txmakecomp.log\n",
            {"p.m", "a.c", "a.o=object of ./a.c\n", "b.c", "b.o=b", "sub/c.c", "sub/c.o=object of .//sub/c.c\n",
             "txmakecomp.log"},
            0},
        Row{"dot_in_a_folder_after_dot_slash_still_counts",
            {{"p.m", "[compile]\n./src.old/main.c\n"}, {"src.old/main.c", "", 0}, {"src.o", "", 5}},
            {"-c", "p"}, {}, "", "", {"p.m", "src.old/main.c", "src.o"}, 0},
        Row{"comment_after_entry_leaves_a_blank", {{"p.m", "[compile]\na.c ; the blank stays\n"}, {"a.c", ""}}, {"p"},
            {}, "compile: file a.c  not found\n", "", {"p.m", "a.c"}, 0,
            "p.m:2: note: the name is \"a.c \", with a blank at its end (a comment after an entry keeps the blanks "
            "before it); did you mean a.c?\n"},
        Row{"trailing_blank_reaches_the_command_line", {{"p.m", "[compile]\na.c \n"}, {"a.c ", ""}}, {"-d", "-k", "p"},
            {}, "compile: a.c \ntxcc output for a.c\n", "txcc a.c \n", {"p.m", "a.c ", "a.o", "a.s"}, 0},
        Row{"missing_sources", {{"p.m", "[compile]\ngone.c\n[assemble]\ngone.s\n"}}, {"p"}, {},
            "compile: file gone.c not found\n", "", {"p.m"}, 0,
            "txmake: warning: gone.c [compile] and gone.s [assemble] make the same object gone.o (the object is the name up to its first dot, so a dot in a folder name counts)\n"
            "p.m:4: warning: assemble: file gone.s not found; it is passed over\n"},
        // What the reader did to a name that is not found, said on standard
        // error beside the line of standard output: blanks at its end, the
        // capitals of the file on disk, the nearest name in its folder with
        // the same suffix (but not one that is an entry already).
        Row{"missing_source_ends_in_blanks", {{"p.m", "[compile]\nsrc/list.c   ; the list\n"}, {"src/list.c", ""}},
            {"-c", "p"}, {}, "compile: file src/list.c    not found\n", "", {"p.m", "src/list.c"}, 0,
            "p.m:2: note: the name is \"src/list.c   \", with 3 blanks at its end (a comment after an entry keeps "
            "the blanks before it); did you mean src/list.c?\n"},
        Row{"missing_source_has_capitals_on_disk",
            {{"p.m", "[compile]\nsrc/Report.c\n[assemble]\nboot.S\n"}, {"src/Report.c", ""}, {"boot.S", ""}}, {"p"}, {},
            "compile: file src/report.c not found\n", "", {"p.m", "src/Report.c", "boot.S"}, 0,
            "p.m:2: note: src/Report.c exists: names are lowered when read; write src/^report.c to keep its capitals\n"
            "p.m:4: warning: assemble: file boot.s not found; it is passed over\n"
            "p.m:4: note: boot.S exists: names are lowered when read; write boot.^s to keep its capitals\n"},
        Row{"missing_source_nearest_name", {{"p.m", "[compile]\nsrc/lsit.c\nsrc/mian.c\nsrc/main.c\n"},
            {"src/list.c", ""}, {"src/main.c", "", 0}, {"src/main.o", "", 5}, {"src/other.c", ""}},
            {"-c", "p"}, {}, "compile: file src/lsit.c not found\ncompile: file src/mian.c not found\n", "",
            {"p.m", "src/list.c", "src/main.c", "src/main.o", "src/other.c"}, 0,
            "p.m:2: note: did you mean src/list.c?\n"},
        // A '^' keeps a capital in a file name, and the names made from it.
        Row{"marked_capitals_reach_the_tools_and_the_link",
            {{"p.m", "[compile]\nsrc/^report.c\n[assemble]\nhuf_^a^m^d64.^s\n[link]\nsrc/^report.o huf_^a^m^d64.o\n"
                     "[output]\n^stats\n"},
             {"src/Report.c", ""}, {"huf_AMD64.S", ""}},
            {"p"}, {}, "",
            "txcc src/Report.c > txmakecomp.log\ntxasm huf_AMD64.S > txmakeasm.log\ntxlink -f txmake.tmp > txmakelink.log\n"
            "  txmake.tmp: src/Report.o huf_AMD64.o -o Stats |\n",
            {"p.m", "src/Report.c", "src/Report.o=object of src/Report.c\n", "huf_AMD64.S",
             "huf_AMD64.o", "Stats=linked\n", "txmakecomp.log", "txmakeasm.log", "txmakelink.log"},
            0},
        // Run from the wrong folder: every missing source is there relative
        // to the makefile's folder, said once.
        Row{"sources_relative_to_the_makefile",
            {{"../hello.mak", "[compile]\nsrc/a.c\nsrc/b.c\n[assemble]\nsrc/c.s\n"}, {"../src/a.c", ""}, {"../src/b.c", ""},
             {"../src/c.s", ""}, {"src/other.c", ""}},
            {"../hello"}, {}, "compile: file src/a.c not found\ncompile: file src/b.c not found\n", "", {"src/other.c"}, 0,
            "txmake: the sources are there relative to ../hello.mak: run txmake in ..\n"
            "../hello.mak:5: warning: assemble: file src/c.s not found; it is passed over\n"},
        // A folder, or a link to one, is not a source: it is not found, like a makefile.
        Row{"folder_is_not_a_source",
            {{"p.m", "[compile]\nlib.d\nlinked.c\na.c\n[assemble]\nasm.d\nb.s\n"}, {"lib.d/x.c", ""},
             {"asm.d/y.s", ""}, symlink_to("linked.c", "lib.d"), {"a.c", ""}, {"b.s", ""}},
            {"-c", "-a", "p"}, {}, "compile: file lib.d not found\ncompile: file linked.c not found\n",
            "txcc a.c > txmakecomp.log\ntxasm b.s > txmakeasm.log\n",
            {"p.m", "lib.d/x.c", "asm.d/y.s", "a.c", "a.o", "b.s", "b.o", "txmakecomp.log", "txmakeasm.log"}, 0,
            "p.m:6: warning: assemble: file asm.d not found; it is passed over\n"},

        // Dependency files (the source's name with suffix d), read for a
        // source that is fresh by its own time: a prerequisite that is missing
        // or not at least one second older than the object rebuilds, and so
        // does a file that cannot be parsed or is empty. txmake writes and
        // deletes none.
        Row{"header_newer_than_object_rebuilds",
            {{"p.m", "[compile]\na.c\nc.c\n"}, {"a.c", "", 0}, {"a.o", "a", 5}, {"a.d", "a.o: a.c a.h\n"},
             {"a.h", "", 6}, {"c.c", "", 0}, {"c.o", "c", 5}, {"c.d", "c.o: c.c \\\n c.h\n"}, {"c.h", "", 5}},
            {"-c", "p"}, {}, "", "txcc a.c > txmakecomp.log\ntxcc c.c > txmakecomp.log\n",
            {"p.m", "a.c", "a.o=object of a.c\n", "a.d=a.o: a.c a.h\n", "a.h", "c.c", "c.o=object of c.c\n",
             "c.d=c.o: c.c \\\n c.h\n", "c.h", "txmakecomp.log"},
            0},
        Row{"header_one_second_older_does_not_rebuild",
            {{"p.m", "[compile]\nb.c\n"}, {"b.c", "", 0}, {"b.o", "b", 5},
             {"b.d", "b.o: b.c b.h shared.h\nb.h:\nshared.h:\n"}, {"b.h", "", 4}, {"shared.h", "", 1}},
            {"-c", "p"}, {}, "", "", {"p.m", "b.c", "b.o=b", "b.d", "b.h", "shared.h"}, 0},
        Row{"missing_header_rebuilds",
            {{"p.m", "[compile]\na.c\n"}, {"a.c", "", 0}, {"a.o", "a", 5}, {"a.d", "a.o: a.c here.h gone.h\n"},
             {"here.h", "", 1}},
            {"-c", "p"}, {}, "", "txcc a.c > txmakecomp.log\n",
            {"p.m", "a.c", "a.o=object of a.c\n", "a.d=a.o: a.c here.h gone.h\n", "here.h", "txmakecomp.log"}, 0},
        Row{"malformed_or_empty_dependency_file_rebuilds",
            {{"p.m", "[compile]\na.c\nb.c\n"}, {"a.c", "", 0}, {"a.o", "a", 5}, {"a.d", "a.o a.c\n"}, {"b.c", "", 0},
             {"b.o", "b", 5}, {"b.d", ""}},
            {"-c", "p"}, {}, "", "txcc a.c > txmakecomp.log\ntxcc b.c > txmakecomp.log\n",
            {"p.m", "a.c", "a.o", "a.d=a.o a.c\n", "b.c", "b.o", "b.d=", "txmakecomp.log"}, 0},
        Row{"object_fresh_by_its_own_time_first",
            {{"p.m", "[compile]\na.c\n"}, {"a.c", "", 9}, {"a.o", "a", 5}, {"a.d", "a.o: a.c\n"}},
            {"-f", "-c", "p"}, {}, "", "txcc a.c > txmakecomp.log\n",
            {"p.m", "a.c", "a.o=object of a.c\n", "a.d=a.o: a.c\n", "txmakecomp.log"}, 0},
        // Names are used as the compiler wrote them, not lowered, from the
        // working folder; the rule that names the object counts.
        Row{"names_as_written",
            {{"p.m", "[compile]\nSrc/Main.c\n"}, {"src/main.c", "", 0}, {"src/main.o", "m", 5},
             {"src/main.d", "src/main.s: src/main.c Inc/New.h\nsrc/main.o: src/main.c Inc/Greet.h\n"},
             {"Inc/Greet.h", "", 2}, {"Inc/New.h", "", 8}},
            {"-c", "p"}, {}, "", "",
            {"p.m", "src/main.c", "src/main.o=m", "src/main.d", "Inc/Greet.h", "Inc/New.h"}, 0},
        // A source named like its dependency file is not read as one, nor a
        // dependency file that is the source under another name or a folder.
        Row{"source_is_never_its_own_dependency_file",
            {{"p.m", "[compile]\nmain.d\nlinked.c\nfolder.c\n[assemble]\nboot.d\n"}, {"main.d", "int x;\n", 0},
             {"main.o", "m", 5}, {"linked.c", "int y;\n", 0}, hardlink_to("linked.d", "linked.c"),
             {"linked.o", "l", 5}, {"folder.c", "", 0}, {"folder.o", "f", 5}, {"folder.d/x", "x: y\n"},
             {"boot.d", "; boot\n", 0}, {"boot.o", "b", 5}},
            {"-c", "-a", "p"}, {}, "", "",
            {"p.m", "main.d", "main.o=m", "linked.c", "linked.d", "linked.o=l", "folder.c", "folder.o=f",
             "folder.d/x", "boot.d", "boot.o=b"},
            0},
        Row{"no_dependency_file_behaves_as_before",
            {{"p.m", "[compile]\na.c\nsub/b.c\n"}, {"a.c", "", 0}, {"a.o", "a", 5}, {"sub/b.c", "", 0},
             {"sub/b.o", "b", 5}, {"other.d", "not a rule\n"}, {"sub/x.d", ""}},
            {"-c", "p"}, {}, "", "",
            {"p.m", "a.c", "a.o=a", "sub/b.c", "sub/b.o=b", "other.d=not a rule\n", "sub/x.d="}, 0},
        // The assembler's dependency files, as ca65 writes them.
        Row{"assemble_phase_reads_dependency_files",
            {{"p.m", "[assemble]\nboot.s\nkeep.s\n"}, {"boot.s", "", 0}, {"boot.o", "b", 5},
             {"boot.d", "boot.o:\tboot.s macros.inc\n\nboot.s macros.inc:\n\n"}, {"macros.inc", "", 7},
             {"keep.s", "", 0}, {"keep.o", "k", 5}, {"keep.d", "keep.o:\tkeep.s old.inc\n\nkeep.s old.inc:\n\n"},
             {"old.inc", "", 2}},
            {"-a", "p"}, {}, "", "txasm boot.s > txmakeasm.log\n",
            {"p.m", "boot.s", "boot.o=object of boot.s\n", "boot.d", "macros.inc", "keep.s", "keep.o=k", "keep.d",
             "old.inc", "txmakeasm.log"},
            0},
        Row{"parallel_mode_reads_dependency_files",
            {{"p.m", "[compile]\na.c\nb.c\n"}, {"a.c", "", 0}, {"a.o", "a", 5}, {"a.d", "a.o: a.c x.h\n"},
             {"b.c", "", 0}, {"b.o", "b", 5}, {"b.d", "b.o: b.c x.h y.h\n"}, {"x.h", "", 1}, {"y.h", "", 6}},
            {"-j2", "-c", "p"}, {}, "", "txcc b.c\n",
            {"p.m", "a.c", "a.o=a", "a.d", "b.c", "b.o=object of b.c\n", "b.d", "x.h", "y.h", "txmakecomp.log"}, 0},

        // Display, logs and error files.
        Row{"display_shows_tools_and_writes_no_log", demo(), {"-d", "demo"}, {},
            "compile: main.c\ntxcc output for main.c\ncompile: util.c\ntxcc output for util.c\n"
            "assemble: boot.s\ntxasm output for boot.s\nlink: demo.elf\ntxlink output for txmake.tmp\n",
            "txcc -g    main.c\ntxcc -g    util.c\ntxasm boot.s\ntxlink -f txmake.tmp\n" + demo_link_file, with(demo_sources, {"main.o", "util.o", "boot.o", "demo.elf"}), 0},
        Row{"non_empty_error_file_stays", demo(), {"-c", "demo"}, {{"STANDIN_ERR", "txcc:util.c"}}, "",
            demo_compile_calls,
            with(demo_sources, {"main.o", "util.o", "util.err=diagnostics for util.c\n", "txmakecomp.log"}), 0},

        // Tool failures.
        Row{"compile_failure_stops_the_build", demo(), {"demo"}, {{"STANDIN_STATUS", "txcc:main.c=1"}},
            compile_failed, "txcc -g    main.c > txmakecomp.log\n",
            with(demo_sources, {"main.err=diagnostics for main.c\n", "txmakecomp.log=txcc output for main.c\n"}),
            1, failed_run("demo.mak:5", "main.c", "txcc failed with exit status 1", "txmakecomp.log")},
        Row{"any_non_zero_status_fails", demo(), {"demo"}, {{"STANDIN_STATUS", "txcc:util.c=2"}},
            compile_failed, demo_compile_calls,
            with(demo_sources, {"main.o", "util.err", "txmakecomp.log"}), 1,
            failed_run("demo.mak:6", "util.c", "txcc failed with exit status 2", "txmakecomp.log")},
        Row{"ignore_errors_goes_on", demo(), {"-i", "demo"}, {{"STANDIN_STATUS", "txcc:main.c=1"}}, "",
            demo_calls,
            with(demo_sources, {"main.err", "util.o", "boot.o", "demo.elf", "txmakecomp.log", "txmakeasm.log",
                                "txmakelink.log"}),
            0,
            failed_run("demo.mak:5", "main.c", "txcc failed with exit status 1", "txmakecomp.log", true) +
                "txmake: 1 compile failed and was ignored\n"},
        Row{"assemble_failure_stops_link", demo({{"main.o", "", 5}, {"util.o", "", 5}}), {"demo"},
            {{"STANDIN_STATUS", "txasm:boot.s=3"}}, assemble_failed, "txasm boot.s > txmakeasm.log\n",
            with(demo_sources, {"main.o", "util.o", "txmakeasm.log"}), 1,
            failed_run("demo.mak:8", "boot.s", "txasm failed with exit status 3", "txmakeasm.log")},
        Row{"killed_tool_fails", demo(), {"-c", "demo"}, {{"STANDIN_SIGNAL", "txcc:main.c=TERM"}}, compile_failed,
            "txcc -g    main.c > txmakecomp.log\n", with(demo_sources, {"txmakecomp.log"}), 1,
            "Terminated\n" + failed_run("demo.mak:5", "main.c", "txcc failed with exit status 143", "txmakecomp.log")},
        Row{"killed_shell_fails_but_is_no_interrupt", demo(), {"-i", "-c", "demo"},
            {{"STANDIN_SIGNAL", "txcc:main.c=ALL-TERM"}}, "", demo_compile_calls,
            with(demo_sources, {"util.o", "txmakecomp.log"}), 0,
            failed_run("demo.mak:5", "main.c", "txcc was killed by signal 15 (Terminated)", "txmakecomp.log", true) +
                "txmake: 1 compile failed and was ignored\n"},
        // A tool whose shell a signal killed that txmake did not receive,
        // SIGTERM here, failed: it was not interrupted. Its half object goes
        // as a failed run's, and the run ends as a failed one.
        Row{"half_object_of_a_shell_killed_by_sigterm", demo(), {"-c", "demo"},
            {{"STANDIN_HALF", "txcc:util.c"}, {"STANDIN_SIGNAL", "txcc:util.c=ALL-TERM"}}, compile_failed,
            demo_compile_calls, with(demo_sources, {"main.o", "txmakecomp.log"}), 1,
            failed_run("demo.mak:6", "util.c", "txcc was killed by signal 15 (Terminated)", "txmakecomp.log") +
                "txmake: deleted util.o, which a failed run changed\n"},
        Row{"link_failure_removes_temporary_file", demo({{"main.o", "", 5}, {"util.o", "", 5}, {"boot.o", "", 5}}),
            {"demo"}, {{"STANDIN_STATUS", "txlink=1"}}, link_failed, demo_link_call,
            with(demo_sources, {"main.o", "util.o", "boot.o", "txmakelink.log"}), 1,
            failed_run("demo.mak:14", "demo.elf", "txlink failed with exit status 1", "txmakelink.log")},
        Row{"link_failure_not_ignored", {{"p.m", "[link]\na.o\n"}}, {"-i", "p"}, {{"STANDIN_STATUS", "txlink=4"}},
            link_failed, "txlink -f txmake.tmp > txmakelink.log\n  txmake.tmp: a.o -o a.out |\n", {"p.m", "txmakelink.log"}, 1,
            failed_run("p.m:2", "a.out", "txlink failed with exit status 4", "txmakelink.log")},

        // Link phase.
        Row{"link_defaults_to_a_out", {{"p.m", "[link]\na.o\n[globallink]\n-v\n-w\n"}, {"a.out", "old"}},
            {"-d", "p"}, {}, "link: a.out\ntxlink output for txmake.tmp\n",
            "txlink -f txmake.tmp\n  txmake.tmp: -v a.o -o a.out |\n", {"p.m", "a.out=linked\n"}, 0},
        Row{"only_first_output_used",
            {{"p.m", "[output]\nfirst\nsecond\n[link]\na.o \n"}, {"first", "old"}, {"second", "keep"}},
            {"-l", "p"}, {}, "", "txlink -f txmake.tmp > txmakelink.log\n  txmake.tmp: a.o  -o first |\n",
            {"p.m", "first=linked\n", "second=keep", "txmakelink.log"}, 0},
        Row{"old_output_deleted_before_link", {{"p.m", "[link]\na.o\n[output]\nout\n"}, {"out", "old"}}, {"p"},
            {{"STANDIN_SILENT", "txlink"}}, "", "txlink -f txmake.tmp > txmakelink.log\n  txmake.tmp: a.o -o out |\n",
            {"p.m", "txmakelink.log"}, 0},
        Row{"no_link_entries_no_link", {{"p.m", "[output]\nout\n[globallink]\n-v\n"}, {"out", "old"}}, {"p"}, {},
            "", "", {"p.m", "out=old"}, 0},
        Row{"temporary_file_cannot_be_created",
            {{"p.m", "[link]\na.o\n[output]\nout\n"}, {"out", "old"}, {"txmake.tmp/x", ""}}, {"p"}, {},
            "\nERROR: Could not open temporary file (txmake.tmp)\n", "", {"p.m", "out=old", "txmake.tmp/x"}, 1},
        Row{"temporary_file_write_fails_keeps_old_output",
            {{"p.m", "[link]\na.o\n[output]\nout\n"}, {"out", "old"}, symlink_to("txmake.tmp", "/dev/full")}, {"p"}, {},
            "\nERROR: Could not open temporary file (txmake.tmp)\n", "", {"p.m", "out=old"}, 1},

        // Clean-up.
        Row{"keep_leaves_intermediate_files", demo(), {"-k", "-c", "demo"}, {}, "",
            demo_compile_calls,
            with(demo_sources, {"main.o", "main.s", "util.o", "util.s", "txmakecomp.log"}), 0},
        Row{"link_only_still_cleans_up", demo({{"main.s", ""}, {"util.s", ""}}), {"-l", "demo"}, {}, "",
            demo_link_call, with(demo_sources, {"demo.elf", "txmakelink.log"}), 0},
        Row{"sources_named_by_the_rule_survive_clean_up",
            {{"p.m", "[compile]\nboot.s\nmain.c\nmain.s\n"}, {"boot.s", ""}, {"main.c", ""}, {"main.s", ""}},
            // main.c is not compiled: its intermediate file is the source main.s.
            {"-c", "-i", "p"}, {{"STANDIN_SILENT", "txcc:boot.s txcc:main.c txcc:main.s"}}, "",
            "txcc boot.s > txmakecomp.log\ntxcc main.s > txmakecomp.log\n", {"p.m", "boot.s", "main.c", "main.s", "txmakecomp.log"}, 0,
            "txmake: warning: main.c and main.s make the same object main.o (the object is the name up to its first dot, so a dot in a folder name counts)\n"
            "txmake: main.c is not compiled: the compiler would write its assembler file main.s over main.s, a source "
            "under [compile]; rename main.c or main.s so that their names differ before the first dot\n"
            "p.m:3: warning: main.c: txcc was not started, ignored (-i) (said above)\n"
            "txmake: 1 compile failed and was ignored\n"},
        // The clean-up goes by the file, not by its spelling: a compile or assemble
        // entry that is the same file as an intermediate name keeps it.
        Row{"clean_up_spares_a_source_spelled_otherwise",
            {{"p.m", "[compile]\nboot.c\n./boot.s\nmain.c\n"}, {"boot.c", ""}, {"boot.s", "hand"}, {"main.c", ""},
             {"main.s", "made"}},
            {"-l", "p"}, {}, "", "", {"p.m", "boot.c", "boot.s=hand", "main.c"}, 0},
        Row{"clean_up_spares_assemble_sources",
            {{"p.m", "[compile]\ncalc.c\nboot.c\nmain.c\n[assemble]\ncalc.s\nsub/../boot.s\n"}, {"calc.c", ""},
             {"calc.s", "hand"}, {"boot.c", ""}, {"boot.s", "hand"}, {"sub/x", ""}, {"main.c", ""}, {"main.s", "made"}},
            {"-l", "p"}, {}, "", "", {"p.m", "calc.c", "calc.s=hand", "boot.c", "boot.s=hand", "sub/x", "main.c"}, 0},
        Row{"clean_up_spares_links_to_sources",
            {{"p.m", "[compile]\nmain.c\nutil.c\nkeep.c\ngone.c\n[assemble]\nasm/start.s\nhard.s\nreal.s\n"},
             {"main.c", ""}, {"main.s", "m"}, symlink_to("asm/start.s", "../main.s"), {"util.c", ""}, {"util.s", "u"},
             hardlink_to("hard.s", "util.s"), {"keep.c", ""}, symlink_to("keep.s", "real.s"), {"real.s", "r"},
             {"gone.c", ""}, {"gone.s", "made"}},
            {"-l", "p"}, {}, "", "",
            {"p.m", "main.c", "main.s=m", "asm/start.s=m", "util.c", "util.s=u", "hard.s=u", "keep.c", "keep.s=r",
             "real.s=r", "gone.c"}, 0},

        // A makefile is never an intermediate file, however it is named or reached.
        Row{"clean_up_spares_the_makefiles",
            {{"board.s", "[compile]\nboard.c\nmain.c\nkeep.c\n"}, {"board.c", ""}, {"main.c", ""},
             {"real.m", "[compile]\nother.c\n"}, symlink_to("main.s", "real.m"), {"keep.c", ""},
             {"link.m", "[compile]\n"}, hardlink_to("keep.s", "link.m"), {"other.c", ""}, {"other.s", "made"}},
            {"-l", "board.s", "main.s", "link.m"}, {}, "", "",
            {"board.s=[compile]\nboard.c\nmain.c\nkeep.c\n", "board.c", "main.c", "real.m=[compile]\nother.c\n",
             "main.s=[compile]\nother.c\n", "keep.c", "link.m=[compile]\n", "keep.s=[compile]\n", "other.c"}, 0},

        // An exit status is only an exit status: 130 and 131 are failures, and
        // so is a tool that kills itself with SIGINT (the shell exits 130).
        Row{"exit_status_130_is_a_failure", demo(), {"-i", "demo"}, {{"STANDIN_STATUS", "txcc:main.c=130 txasm:boot.s=131"}},
            "", demo_calls,
            with(demo_sources, {"main.err", "util.o", "demo.elf", "txmakecomp.log", "txmakeasm.log", "txmakelink.log"}), 0,
            failed_run("demo.mak:5", "main.c", "txcc failed with exit status 130", "txmakecomp.log", true) +
                failed_run("demo.mak:8", "boot.s", "txasm failed with exit status 131", "txmakeasm.log", true) +
                "txmake: 1 compile and 1 assemble failed and were ignored\n"},
        Row{"exit_status_131_stops_the_build", demo(), {"demo"}, {{"STANDIN_STATUS", "txcc:main.c=131"}},
            compile_failed, "txcc -g    main.c > txmakecomp.log\n", with(demo_sources, {"main.err", "txmakecomp.log"}), 1,
            failed_run("demo.mak:5", "main.c", "txcc failed with exit status 131", "txmakecomp.log")},
        Row{"tool_killing_itself_with_sigint_is_a_failure", demo(), {"-i", "demo"},
            {{"STANDIN_SIGNAL", "txcc:main.c=INT"}}, "", demo_calls,
            with(demo_sources, {"util.o", "boot.o", "demo.elf", "txmakecomp.log", "txmakeasm.log", "txmakelink.log"}), 0,
            failed_run("demo.mak:5", "main.c", "txcc failed with exit status 130", "txmakecomp.log", true) +
                "txmake: 1 compile failed and was ignored\n"},

        // Interrupts: txmake receives SIGINT or SIGQUIT while a tool runs (as
        // Ctrl-C or Ctrl-\ sends it), or the tool's shell is killed by one.
        // The signal is passed on to the tool and what it started; the tool's
        // own result then counts for nothing, even without -i.
        Row{"interrupt_of_the_shell_too", demo(), {"demo"}, {{"STANDIN_SIGNAL", "txcc:util.c=ALL-INT"}},
            "", demo_compile_calls, with(demo_sources, {"main.o", "txmakecomp.log"}), 130, interrupted("SIGINT")},
        Row{"quit_during_assemble", demo({{"main.s", ""}}), {"-a", "-i", "demo"},
            {{"STANDIN_SIGNAL", "txasm:boot.s=ALL-QUIT"}}, "", "txasm boot.s > txmakeasm.log\n", with(demo_sources, {"txmakeasm.log"}), 130, interrupted("SIGQUIT")},
        Row{"ctrl_c_on_the_terminal", demo({{"main.s", ""}}), {"-i", "demo"}, {{"STANDIN_SIGNAL", "txcc:util.c=GROUP-INT"}},
            "", demo_compile_calls, with(demo_sources, {"main.o", "txmakecomp.log"}), 130, interrupted("SIGINT")},
        Row{"interrupt_of_txmake_alone", demo(), {"-c", "demo"}, {{"STANDIN_SIGNAL", "txcc:main.c=DRIVER-INT"}}, "",
            "txcc -g    main.c > txmakecomp.log\n", with(demo_sources, {"txmakecomp.log"}), 130, interrupted("SIGINT")},
        Row{"quit_of_txmake_alone", demo(), {"-a", "demo"}, {{"STANDIN_SIGNAL", "txasm:boot.s=DRIVER-QUIT"}}, "",
            "txasm boot.s > txmakeasm.log\n", with(demo_sources, {"txmakeasm.log"}), 130, interrupted("SIGQUIT")},

        // SIGTERM and SIGHUP end the running tool and all it started, and the
        // clean-up still runs: exit status 128 + the signal's number.
        Row{"terminate_while_compiling", demo({{"main.s", ""}, {"util.s", ""}}), {"demo"},
            {{"STANDIN_SIGNAL", "txcc:main.c=DRIVER-TERM"}}, "", "txcc -g    main.c > txmakecomp.log\n",
            with(demo_sources, {"txmakecomp.log"}), 143, interrupted("SIGTERM")},
        Row{"hangup_while_linking", demo({{"main.o", "", 5}, {"util.o", "", 5}, {"boot.o", "", 5}, {"main.s", ""}}), {"demo"},
            {{"STANDIN_SIGNAL", "txlink=DRIVER-HUP"}}, "", demo_link_call,
            with(demo_sources, {"main.o", "util.o", "boot.o", "txmakelink.log"}), 129, interrupted("SIGHUP")},
        Row{"terminate_from_the_terminal_group", demo(), {"-i", "demo"}, {{"STANDIN_SIGNAL", "txasm:boot.s=GROUP-TERM"}}, "",
            demo_compile_calls + "txasm boot.s > txmakeasm.log\n",
            with(demo_sources, {"main.o", "util.o", "txmakecomp.log", "txmakeasm.log"}), 143, interrupted("SIGTERM")},
        Row{"interrupted_link_removes_temporary_file", {{"p.m", "[link]\na.o\n"}}, {"p"},
            {{"STANDIN_SIGNAL", "txlink=ALL-INT"}}, "", "txlink -f txmake.tmp > txmakelink.log\n  txmake.tmp: a.o -o a.out |\n",
            {"p.m", "txmakelink.log"}, 130, interrupted("SIGINT")},

        // -n: the lines a real run hands the shell, in order, and under the
        // link command what txmake.tmp would hold; nothing runs, and no file
        // is written, changed or deleted (the logs, the output and main.s
        // stay as they were).
        Row{"dry_run_prints_the_lines_and_runs_nothing",
            demo({{"main.s", "x"}, {"demo.elf", "old"}, {"txmakecomp.log", "old log"}}), {"-n", "demo"}, {},
            dry_lines(demo_calls), "", with(demo_sources, {"main.s=x", "demo.elf=old", "txmakecomp.log=old log"}), 0},
        Row{"dry_run_with_display_has_no_redirection", demo(), {"-d", "-n", "demo"}, {},
            dry_lines("txcc -g    main.c\ntxcc -g    util.c\ntxasm boot.s\ntxlink -f txmake.tmp\n" + demo_link_file),
            "", demo_sources, 0},
        Row{"dry_run_leaves_out_fresh_sources", demo({{"main.o", "m", 5}, {"util.o", "u", 1}, {"boot.o", "b", 9}}),
            {"-n", "demo"}, {}, dry_lines(demo_link_call), "",
            with(demo_sources, {"main.o=m", "util.o=u", "boot.o=b"}), 0},
        Row{"dry_run_keeps_the_phase_options", demo(), {"-n", "-a", "-l", "demo"}, {},
            dry_lines("txasm boot.s > txmakeasm.log\n" + demo_link_call), "", demo_sources, 0},
        Row{"dry_run_reports_missing_sources", {{"p.m", "[compile]\ngone.c\na.c\n[assemble]\nlost.s\n"}, {"a.c", ""}},
            {"-n", "p"}, {}, "compile: file gone.c not found\ntxcc a.c > txmakecomp.log\n", "", {"p.m", "a.c"}, 0,
            "p.m:5: warning: assemble: file lost.s not found; it is passed over\n"},
        Row{"dry_run_with_a_makefile_error", {{"p.m", "stray.c\n[compile]\na.c\n"}, {"a.c", ""}, {"a.s", ""}}, {"-n", "p"},
            {}, "\nERROR: 'stray.c' does not belong in a valid block!\n", "", {"p.m", "a.c", "a.s"}, 1,
            "p.m:1: error: 'stray.c' does not belong in a valid block!\n"},
        // In list order whatever the sizes, under -jN too, where the runs of
        // a real build start largest first.
        Row{"dry_run_in_list_order", {{"p.m", "[compile]\nsmall.c\nbig.c\n"}, {"small.c", "x"}, {"big.c", std::string(100, 'x')}},
            {"-n", "p"}, {}, "txcc small.c > txmakecomp.log\ntxcc big.c > txmakecomp.log\n", "",
            {"p.m", "small.c", "big.c"}, 0},
        // A source listed twice is judged on the files as they are: nothing
        // has made its object, so both lines come.
        Row{"dry_run_judges_the_files_as_they_are", {{"p.m", "[compile]\na.c\na.c\n"}, {"a.c", ""}}, {"-n", "p"}, {},
            "txcc a.c > txmakecomp.log\ntxcc a.c > txmakecomp.log\n", "", {"p.m", "a.c"}, 0},

        // --explain: why each source runs, once, on standard error; standard
        // output as without it.
        Row{"explain_gives_each_reason", reasons_project(), {"--explain", "-c", "p"}, {}, "", reasons_calls,
            with(reasons_sources, {"a.o", "b.o", "c.o", "d.o", "e.o", "f.o", "g.o", "h.o", "ok.o=ok", "txmakecomp.log"}),
            0, reasons_explained},
        Row{"explain_without_it_says_nothing", reasons_project(), {"-c", "p"}, {}, "", reasons_calls,
            with(reasons_sources, {"a.o", "b.o", "c.o", "d.o", "e.o", "f.o", "g.o", "h.o", "ok.o=ok", "txmakecomp.log"}),
            0},
        Row{"explain_a_dry_run", reasons_project(), {"-n", "--explain", "p"}, {}, dry_lines(reasons_calls), "",
            with(reasons_sources, {"b.o=b", "c.o=c", "d.o=d", "e.o=e", "f.o=f", "g.o=g", "h.o=h", "ok.o=ok"}), 0,
            reasons_explained},
        Row{"explain_force_and_both_phases", demo({{"main.o", "m", 5}}), {"-f", "--explain", "-c", "-a", "demo"}, {}, "",
            demo_compile_calls + "txasm boot.s > txmakeasm.log\n",
            with(demo_sources, {"main.o", "util.o", "boot.o", "txmakecomp.log", "txmakeasm.log"}), 0,
            explained({{"main.c", "-f"}, {"util.c", "-f"}, {"boot.s", "-f"}})},
        Row{"explain_with_display", {{"p.m", "[compile]\na.c\n"}, {"a.c", ""}}, {"-d", "--explain", "p"}, {},
            "compile: a.c\ntxcc output for a.c\n", "txcc a.c\n", {"p.m", "a.c", "a.o"}, 0,
            explained({{"a.c", "a.o does not exist"}})},

        // The first line of an option block is taken whole, however long:
        // a flag past column 255 still reaches the tool, and a comment after
        // it is still a comment.
        Row{"option_lines_past_column_255_are_whole",
            {{"p.m", "[globalcompile]\n" + flags_300 + "-dlate ; flags\n[globallink]\n" + flags_300 +
                         "-m\n[compile]\na.c\n[link]\na.o\n"},
             {"a.c", ""}},
            {"-c", "-l", "p"}, {}, "",
            "txcc " + flags_300 + "-dlate  a.c > txmakecomp.log\ntxlink -f txmake.tmp > txmakelink.log\n"
            "  txmake.tmp: " + flags_300 + "-m a.o -o a.out |\n",
            {"p.m", "a.c", "a.o", "a.out=linked\n", "txmakecomp.log", "txmakelink.log"}, 0},
        // Reading lowers an option value: a note says so and how to keep a
        // capital; a macro name (which the tools upper-case) and a marked
        // value get none.
        Row{"lowered_option_value_is_noted",
            {{"p.m", "[globalcompile]\n-DDEBUG -DGREETING=Hello -dmode=^fast\n-DLATER=Unused\n[compile]\na.c\n"},
             {"a.c", ""}},
            {"-c", "p"}, {}, "", "txcc -ddebug -dgreeting=hello -dmode=^fast a.c > txmakecomp.log\n",
            {"p.m", "a.c", "a.o", "txmakecomp.log"}, 0,
            "p.m:2: note: -DGREETING=Hello is read as -dgreeting=hello: the makefile's text is lowered when read; a ^ "
            "keeps the next letter upper case (-dgreeting=^hello)\n"},
        // A line of a list block is still read in pieces, and said to be cut.
        Row{"list_line_past_column_255_is_cut_with_a_warning", {{"p.m", "[compile]\n" + cut_entry + "\n"}}, {"-c", "p"},
            {}, "compile: file " + cut_entry.substr(0, 255) + " not found\ncompile: file " + cut_entry.substr(255) +
            " not found\n", "", {"p.m"}, 0, cut_warning},
        // Lengths beyond the makefile's own line limit are passed whole.
        Row{"long_options_and_source_passed_whole",
            {{"p.m", "[globalcompile]\n" + long_options + "\n[compile]\n" + long_source + "\n"}, {long_source, ""}},
            {"-c", "-k", "p"}, {}, "", "txcc " + long_options + " " + long_source + " > txmakecomp.log\n",
            {"p.m", long_source, std::string(200, 's') + ".o", std::string(200, 's') + ".s", "txmakecomp.log"}, 0},
};

std::string row_name(const testing::TestParamInfo<Row>& info) { return info.param.name; }

class EndToEnd : public testing::TestWithParam<Row> {};

TEST_P(EndToEnd, Run) { check_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, EndToEnd, testing::ValuesIn(rows), row_name);

// -j1 is the serial mode: every row gives the same output, calls and files
// (but the one without arguments, which -j1 would give one).
std::vector<Row> rows_with_one_job() {
  std::vector<Row> result;
  for (Row row : rows) {
    if (row.args.empty()) continue;
    row.args.insert(row.args.begin(), "-j1");
    result.push_back(row);
  }
  return result;
}

class EndToEndOneJob : public testing::TestWithParam<Row> {};

TEST_P(EndToEndOneJob, Run) { check_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndOneJob, testing::ValuesIn(rows_with_one_job()), row_name);

}  // namespace


namespace {

// A row as it runs at -j2: the compile and assemble runs' output is captured
// (their calls have no log redirection; the link still runs alone, as in the
// serial mode), and a log holds each run's output after its announcement, in
// the order the runs end, so only its presence is checked.
Row at_two_jobs(Row row) {
  row.args.insert(row.args.begin(), "-j2");
  for (const char* redirection : {" > txmakecomp.log", " > txmakeasm.log"}) {
    for (size_t at; (at = row.calls.find(redirection)) != std::string::npos;) {
      row.calls.erase(at, std::string_view(redirection).size());
    }
  }
  for (std::string& file : row.after) {
    if (file.rfind("txmakecomp.log=", 0) == 0 || file.rfind("txmakeasm.log=", 0) == 0) file.erase(file.find('='));
  }
  return row;
}

// Rows whose outcome at -j2 rightly differs from the serial one:
// - a run fails, is killed or is interrupted while, at -j2, the next source
//   has already started beside it: the serial row expects that source never
//   to start, or (Ctrl-C to the whole group) the signal to find it done;
// - under -d the output of several runs comes whole in the order they end,
//   which the stand-ins do not fix.
const std::vector<std::string> serial_only = {
    "compile_failure_stops_the_build", "exit_status_131_stops_the_build", "killed_tool_fails",
    "interrupt_of_txmake_alone",       "terminate_while_compiling",       "ctrl_c_on_the_terminal",
    "display_shows_tools_and_writes_no_log",
    // and rows whose own -j, after the -j2, sets the count.
    "j_space_count_is_no_makefile", "j_space_word_is_a_makefile",
};

std::vector<Row> rows_with_two_jobs() {
  std::vector<Row> result;
  for (const Row& row : rows) {
    if (row.args.empty()) continue;
    if (std::find(serial_only.begin(), serial_only.end(), row.name) != serial_only.end()) continue;
    result.push_back(at_two_jobs(row));
  }
  return result;
}

class EndToEndTwoJobs : public testing::TestWithParam<Row> {};

TEST_P(EndToEndTwoJobs, Run) { check_row(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Rows, EndToEndTwoJobs, testing::ValuesIn(rows_with_two_jobs()), row_name);

}  // namespace

namespace {

// Sources named from a folder beside the working one each make their own
// object there (../zlib/crc32.c makes ../zlib/crc32.o), which the link
// finds; no warning of a shared object.
TEST(DerivedNames, SourcesFromAnotherFolderCompileToTheirOwnObjects) {
  const char* zlib[] = {"adler32", "crc32", "zutil"};
  for (const char* jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    Sandbox box;
    std::string makefile = "[compile]\n";
    for (const char* name : zlib) makefile += std::string("../zlib/") + name + ".c\n";
    makefile += "main.c\n[link]\n../zlib/adler32.o ../zlib/crc32.o ../zlib/zutil.o main.o\n[output]\np.elf\n";
    box.write("p.m", makefile);
    box.write("main.c", "");
    for (const char* name : zlib) box.write(std::string("../zlib/") + name + ".c", "");
    RunResult result = run_txmake_in(box, {jobs, "p"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> calls = sorted_lines(box.calls());
    std::string expected;
    for (const char* name : zlib) expected += std::string("txcc ../zlib/") + name + ".c\n";
    expected += "txcc main.c\n";
    std::string compiles;
    for (const std::string& line : calls) {
      if (line.rfind("txcc ", 0) == 0) compiles += line.substr(0, line.find(" >")) + "\n";
    }
    EXPECT_EQ(compiles, expected);
    for (const char* name : zlib) {
      std::string object = std::string("../zlib/") + name + ".o";
      EXPECT_EQ(read_file(box.work / object), "object of " + object.substr(0, object.size() - 1) + "c\n");
    }
    EXPECT_FALSE(std::filesystem::exists(box.root / ".o"));
    EXPECT_NE(box.calls().find("txmake.tmp: ../zlib/adler32.o ../zlib/crc32.o ../zlib/zutil.o main.o -o p.elf |"),
              std::string::npos);
    EXPECT_EQ(read_file(box.work / "p.elf"), "linked\n");
    // Built: the next run compiles nothing.
    std::filesystem::remove(box.root / "calls");
    EXPECT_EQ(run_txmake_in(box, {jobs, "-c", "p"}).status, 0);
    EXPECT_EQ(box.calls(), "");
  }
}

}  // namespace

namespace {

// The same on the host toolchain, whose wrappers derive the object's name as
// txmake does: each ../zlib source compiles to its own object, which links.
TEST(DerivedNames, SourcesFromAnotherFolderOnTheHostToolchain) {
  NEED("cc");
  Sandbox box{Tools::host};
  box.write("p.m",
            "[compile]\n../zlib/adler32.c\n../zlib/crc32.c\n../zlib/zutil.c\n./main.c\n"
            "[link]\n../zlib/adler32.o ../zlib/crc32.o ../zlib/zutil.o ./main.o\n[output]\nprog\n");
  box.write("../zlib/adler32.c", "int adler32(void) { return 1; }\n");
  box.write("../zlib/crc32.c", "int crc32(void) { return 2; }\n");
  box.write("../zlib/zutil.c", "int zutil(void) { return 4; }\n");
  box.write("main.c",
            "int adler32(void); int crc32(void); int zutil(void);\n"
            "int main(void) { return adler32() + crc32() + zutil(); }\n");
  for (const char* jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    RunResult result = run_txmake_in(box, {jobs, "-f", "p"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    for (const char* object : {"../zlib/adler32.o", "../zlib/crc32.o", "../zlib/zutil.o", "main.o"}) {
      EXPECT_TRUE(std::filesystem::exists(box.work / object)) << object;
    }
    EXPECT_FALSE(std::filesystem::exists(box.root / ".o"));
    int status = -1;
    run_in(box, "./prog", &status);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7);
  }
}

}  // namespace
