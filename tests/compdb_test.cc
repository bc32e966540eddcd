// txmake --compdb end to end: the database is parsed by python3's json (a
// strict UTF-8 decode first), and each row checks its entries, that no tool
// ran and that no file was written or deleted. Then the host toolchain's
// txmake-compdb over examples/native, and clangd reading what it wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string file, output, command;
  bool has_arguments = false;
  std::vector<std::string> arguments;
  std::string directory = "";  // the sandbox's work/ when empty
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* out) {
  *out << "{file " << testing::PrintToString(e.file) << ", output " << testing::PrintToString(e.output)
       << ", command " << testing::PrintToString(e.command) << ", directory " << testing::PrintToString(e.directory);
  if (e.has_arguments) *out << ", arguments " << testing::PrintToString(e.arguments);
  *out << "}";
}

Entry with_words(std::string file, std::string output, std::string command, std::vector<std::string> words) {
  return {std::move(file), std::move(output), std::move(command), true, std::move(words)};
}
Entry without_words(std::string file, std::string output, std::string command) {
  return {std::move(file), std::move(output), std::move(command), false, {}};
}

// Prints each entry of the database in file as words of hex digits behind an
// x: directory, file, output, command, and "|" and the arguments when it has
// them. Fails on anything that is not an array of such objects.
const char* parser = R"(
import json, sys
db = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))
assert isinstance(db, list), 'not an array'
def word(text):
    assert isinstance(text, str), repr(text)
    return 'x' + text.encode('utf-8').hex()
for e in db:
    assert set(e) <= {'directory', 'file', 'output', 'command', 'arguments'}, sorted(e)
    words = [word(e[k]) for k in ('directory', 'file', 'output', 'command')]
    if 'arguments' in e:
        words += ['|'] + [word(a) for a in e['arguments']]
    print(' '.join(words))
)";

std::string unhex(const std::string& word) {
  std::string bytes;
  for (size_t i = 1; i + 1 < word.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The entries of the database in file (below box.root), parsed by python3.
std::vector<Entry> parse_database(const Sandbox& box, const std::string& file) {
  write_file(box.root / "parse.py", parser);
  int status = -1;
  std::string out = run_in(box, "python3 ../parse.py " + file, &status);
  EXPECT_EQ(status, 0) << out << "\nin:\n" << read_file(box.work / file);
  if (status != 0) return {};
  std::vector<Entry> entries;
  std::istringstream lines(out);
  std::string work = fs::canonical(box.work).string();
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Entry e;
    std::string word;
    words >> word;
    e.directory = unhex(word) == work ? "" : unhex(word);
    words >> word;
    e.file = unhex(word);
    words >> word;
    e.output = unhex(word);
    words >> word;
    e.command = unhex(word);
    if (words >> word) {
      e.has_arguments = true;
      while (words >> word) e.arguments.push_back(unhex(word));
    }
    entries.push_back(e);
  }
  return entries;
}

// Every file below work/ with its content and time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const Sandbox& box) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const std::string& name : box.files()) {
    files[name] = {read_file(box.work / name), fs::last_write_time(box.work / name)};
  }
  return files;
}

const std::string project =
    "[globalcompile]\n-g -ddebug\n-o\n"
    "[compile]\nmain.c\nsub/util.c\ngone.c\nfolder.c\n"
    "[globalassemble]\n-v\n"
    "[assemble]\nboot.s\ngone.s\n"
    "[link]\nmain.o util.o boot.o\n[output]\nprog\n";

struct Row {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path, content; "proj.mak" among them
  std::vector<std::string> args;
  std::vector<Entry> entries;
  std::string err = "";
  int exit = 0;
};

TEST(Compdb, OneEntryPerExistingSourceAndNothingRuns) {
  NEED("python3");
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"proj.mak", project}, {"main.c", "c"}, {"main.o", "fresh object"}, {"main.s", "kept"},
      {"sub/util.c", "c"}, {"folder.c/inside", "a folder is no source"}, {"boot.s", "s"}};
  const std::vector<Entry> project_entries = {
      with_words("main.c", "main.o", "txcc -g -ddebug main.c", {"txcc", "-g", "-ddebug", "main.c"}),
      with_words("sub/util.c", "sub/util.o", "txcc -g -ddebug sub/util.c", {"txcc", "-g", "-ddebug", "sub/util.c"}),
      with_words("boot.s", "boot.o", "txasm -v boot.s", {"txasm", "-v", "boot.s"}),
  };
  const Row rows[] = {
      {"project", sources, {"--compdb", "proj"}, project_entries},
      {"phase options, -d, -f, -j and -k change nothing", sources, {"-a", "-j4", "-d", "-f", "--compdb", "-k", "proj.mak"},
       project_entries},
      {"entries are the makefile's, lowered; several makefiles fill the lists",
       {{"a.mak", "[compile]\nMain.C\n"}, {"b.mak", "sub/util.c\n[assemble]\nboot.s\n"}, {"main.c", ""},
        {"sub/util.c", ""}, {"boot.s", ""}},
       {"--compdb", "a", "b"},
       {with_words("main.c", "main.o", "txcc main.c", {"txcc", "main.c"}),
        with_words("sub/util.c", "sub/util.o", "txcc sub/util.c", {"txcc", "sub/util.c"}),
        with_words("boot.s", "boot.o", "txasm boot.s", {"txasm", "boot.s"})}},
      // Each name as the shell would take it apart, or no arguments where
      // the shell would do more than that (or fail).
      {"odd names",
       {{"odd.mak", "[compile]\na\"b.c\nback\\slash.c\ntab\there.c\n$home.c\n\xC3\xBCn\xC3\xAF.c\nx.y.c\n"},
        {"a\"b.c", ""}, {"back\\slash.c", ""}, {"tab\there.c", ""}, {"$home.c", ""}, {"\xC3\xBCn\xC3\xAF.c", ""},
        {"x.y.c", ""}},
       {"--compdb", "odd"},
       {without_words("a\"b.c", "a\"b.o", "txcc a\"b.c"),
        with_words("back\\slash.c", "back\\slash.o", "txcc back\\slash.c", {"txcc", "backslash.c"}),
        with_words("tab\there.c", "tab\there.o", "txcc tab\there.c", {"txcc", "tab", "here.c"}),
        without_words("$home.c", "$home.o", "txcc $home.c"),
        with_words("\xC3\xBCn\xC3\xAF.c", "\xC3\xBCn\xC3\xAF.o", "txcc \xC3\xBCn\xC3\xAF.c", {"txcc", "\xC3\xBCn\xC3\xAF.c"}),
        with_words("x.y.c", "x.o", "txcc x.y.c", {"txcc", "x.y.c"})}},
      {"no makefile", {}, {"--compdb"}, {}},
      // Errors go to standard error, and no database is written.
      {"makefile errors", {{"bad.mak", "[compile]\nmain.c\n[nonsense]\nx.c\n"}, {"main.c", ""}}, {"--compdb", "bad"}, {},
       "\nERROR: Block type 'nonsense' is not valid\nbad.mak:3: error: Block type 'nonsense' is not valid\n"
       "\nERROR: 'x.c' does not belong in a valid block!\nbad.mak:4: error: 'x.c' does not belong in a valid block!\n",
       1},
      {"missing makefile", {{"main.c", ""}}, {"--compdb", "nope"}, {},
       "\nERROR: File nope not found\ntxmake: no makefile nope: tried nope, nope.m, nope.mak and nope.make\n", 1},
      {"unknown options warned on standard error", sources, {"--compdb", "-x", "--explian", "proj"}, project_entries,
       "txmake: warning: unknown option -x ignored\n"
       "txmake: warning: unknown option --explian ignored; did you mean --explain?\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    for (const auto& [path, content] : row.files) box.write(path, content);
    auto before = snapshot(box);
    RunResult result = run_txmake_in(box, row.args);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.exit);
    EXPECT_EQ(box.calls(), "");
    EXPECT_EQ(snapshot(box), before);
    if (row.exit != 0) {
      EXPECT_EQ(result.out, "");
      continue;
    }
    EXPECT_TRUE(result.out.starts_with("[\n")) << result.out;  // no banner
    EXPECT_EQ(parse_database(box, "../stdout"), row.entries);
  }
}

TEST(Compdb, LostOutputIsAnError) {
  Sandbox box;
  box.write("proj.mak", project);
  box.write("main.c", "");
  RunResult result = run_txmake_in(box, {"--compdb", "proj"}, {}, StdoutMode::full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "txmake: standard output could not be written\n");
}

// The host toolchain's txmake-compdb on the built txmake, with arguments; for
// run_in, which then gets its standard error alone.
std::string compdb_script(const std::string& arguments) {
  return std::string("{ TXMAKE='") + TXMAKE_BINARY + "' '" + HOST_TOOLCHAIN_DIR + "/txmake-compdb' " + arguments + "; }";
}

const std::string native_options = "-O2 -I include -DVERSION=2 -DGREETING=Hello -c -o src/";

// The host toolchain's txmake-compdb over examples/native: the compiler's own
// commands, which clangd then uses to find native.h.
TEST(HostCompdb, NativeExampleForClangd) {
  NEED("python3");
  Sandbox box(Tools::host);
  box.copy_in(NATIVE_EXAMPLE_DIR);
  auto before = snapshot(box);
  int status = -1;
  std::string err = run_in(box, compdb_script("native >../compile_commands.json"), &status);
  EXPECT_EQ(err, "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(snapshot(box), before);
  EXPECT_EQ(parse_database(box, "../compile_commands.json"),
            (std::vector<Entry>{
                without_words("src/main.c", "src/main.o", "cc " + native_options + "main.o src/main.c"),
                without_words("src/stats.c", "src/stats.o", "cc " + native_options + "stats.o src/stats.c"),
                without_words("src/table.c", "src/table.o", "cc " + native_options + "table.o src/table.c"),
                without_words("src/sum_pair.s", "src/sum_pair.o",
                              "cc -x assembler-with-cpp -g -I include -c -o src/sum_pair.o src/sum_pair.s"),
            }));

  NEED("clangd");
  fs::rename(box.root / "compile_commands.json", box.work / "compile_commands.json");
  std::string check = run_in(box, "clangd --check=src/main.c", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("-I include -DVERSION=2 -DGREETING=Hello"), std::string::npos) << check;
  EXPECT_EQ(check.find("file not found"), std::string::npos) << check;
  EXPECT_NE(check.find("All checks completed, 0 errors"), std::string::npos) << check;
  // Without the database, the same check misses the header.
  fs::remove(box.work / "compile_commands.json");
  check = run_in(box, "clangd --check=src/main.c", &status);
  EXPECT_NE(check.find("'native.h' file not found"), std::string::npos) << check;
}

// Names through the script: quoted for the shell where they need it; an entry
// whose command cannot run (a stray quote, a byte replaced in the JSON) keeps
// txmake's command, with a message, and the status is 1.
TEST(HostCompdb, NamesTheShellMustQuoteOrCannotRun) {
  NEED("python3");
  Sandbox box(Tools::host);
  box.write("odd.mak", "[compile]\na!{b}.c\n\xC3\xBCn\xC3\xAF.c\nit's.c\n\xFF.c\ngone.c\n[assemble]\nboot.s\n");
  for (const char* name : {"a!{b}.c", "\xC3\xBCn\xC3\xAF.c", "it's.c", "\xFF.c", "boot.s"}) box.write(name, "");
  auto before = snapshot(box);
  int status = -1;
  std::string err = run_in(box, compdb_script("odd >../db.json"), &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("txmake-compdb: no command printed for \"txcc it's.c\": txmake's command kept\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("txmake-compdb: no command printed for \"txcc \xEF\xBF\xBD.c\": txmake's command kept\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(snapshot(box), before);
  EXPECT_EQ(parse_database(box, "../db.json"),
            (std::vector<Entry>{
                without_words("a!{b}.c", "a!{b}.o", "cc -c -o 'a!{b}.o' 'a!{b}.c'"),
                without_words("\xC3\xBCn\xC3\xAF.c", "\xC3\xBCn\xC3\xAF.o", "cc -c -o '\xC3\xBCn\xC3\xAF.o' '\xC3\xBCn\xC3\xAF.c'"),
                without_words("it's.c", "it's.o", "txcc it's.c"),  // kept, without its arguments
                with_words("\xEF\xBF\xBD.c", "\xEF\xBF\xBD.o", "txcc \xEF\xBF\xBD.c", {"txcc", "\xEF\xBF\xBD.c"}),
                without_words("boot.s", "boot.o", "cc -x assembler-with-cpp -c -o boot.o boot.s"),
            }));
}

// --print-command as the wrappers take it: the one compile, shell-quoted;
// nothing run or written. Tools without such a command refuse it.
TEST(HostCompdb, PrintCommand) {
  struct Case {
    const char* env;   // assignments before the command
    const char* tool;  // host/ or cc65/ and its name
    const char* args;  // run in a folder holding a.c, it's x.s and link.tmp
    int status;
    const char* out;
    const char* err;  // the start of standard error
  } cases[] = {
      {"", "host/txcc", "--print-command -o -g -dmode=^fast^^ -dn -i^inc a.c", 0,
       "cc -O2 -g '-DMODE=Fast^' -DN -I Inc -c -o a.o a.c\n", ""},
      {"", "host/txasm", "--print-command -g -dbig \"it's x.s\"", 0,
       "cc -x assembler-with-cpp -g -DBIG -c -o 'it'\\''s x.o' 'it'\\''s x.s'\n", ""},
      {"TXCC_CC='cc -std=c99'", "host/txcc", "--print-command a.c", 0, "cc -std=c99 -c -o a.o a.c\n", ""},
      {"", "host/txcc", "a.c --print-command", 2, "", "txcc: --print-command comes before every other argument\n"},
      {"", "host/txlink", "--print-command -f link.tmp", 2, "",
       "txlink: --print-command: txlink of this toolchain has no command to print\n"},
      {"", "cc65/txcc", "--print-command a.c", 2, "",
       "txcc: --print-command: txcc of this toolchain has no command to print\n"},
      {"", "cc65/txasm", "--print-command \"it's x.s\"", 2, "",
       "txasm: --print-command: txasm of this toolchain has no command to print\n"},
  };
  Sandbox box(Tools::host);
  box.write("a.c", "int a;\n");
  box.write("it's x.s", "");
  box.write("link.tmp", "a.o -o prog ");
  // The programs of the cc65 tools are stand-ins here that must not be reached.
  fs::create_directories(box.root / "fake");
  for (const char* program : {"cc65", "ca65", "ld65"}) {
    write_file(box.root / "fake" / program, "#!/bin/sh\necho ran >> ../ran\n");
    fs::permissions(box.root / "fake" / program, fs::perms::owner_all);
  }
  auto before = snapshot(box);
  for (const Case& c : cases) {
    std::string command = std::string("cd '") + box.work.string() + "' && PATH='" + (box.root / "fake").string() +
                          "':$PATH " + c.env + " '" + tool_path(c.tool) + "' " + c.args +
                          " >../stdout 2>../stderr";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.tool << " " << c.args;
    EXPECT_EQ(read_file(box.root / "stdout"), c.out) << c.tool << " " << c.args;
    std::string err = read_file(box.root / "stderr");
    EXPECT_TRUE(err.starts_with(c.err)) << c.tool << " " << c.args << ": " << err;
  }
  EXPECT_EQ(snapshot(box), before);
  EXPECT_FALSE(fs::exists(box.root / "ran"));
}

}  // namespace
