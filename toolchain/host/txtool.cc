// txcc, txasm and txlink of the host toolchain, over the host's C compiler:
// one program, built three times with TXTOOL naming the tool (1 txcc, 2
// txasm, 3 txlink). It is a program rather than a shell script so that a compile costs
// little beside the compiler: one exec, no shell to read, no helper process.
//
// The makefile reader lowers every option, so the tools' options are lower
// case; a ^ before a letter gives it in upper case. Each argument stays one
// argument: an option value with a blank in it (-i'my inc') reaches the
// compiler whole.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Words = std::vector<std::string>;

#ifndef TXTOOL
#error "TXTOOL must be 1 (txcc), 2 (txasm) or 3 (txlink)"
#endif
const char* tool = "txcc";
const char* usage_text = "";

const char* const txcc_usage =
    "usage: txcc [OPTION]... SOURCE\n"
    "  -o                optimise (-O2); -o0 to -o3, -os, -og, -oz, -ofast give -O0 and so on\n"
    "  -g                add debug information to the object (-g<level>, -ggdb... as they are)\n"
    "  -d<name>[=value]  define a macro; its name is upper-cased (-dversion=3 defines VERSION as 3)\n"
    "  -u<name>          undefine a macro; its name is upper-cased\n"
    "  -i<dir>           look for included files in dir too\n"
    "  -w<warning>       a warning option: -wall is -Wall, -wno-unused is -Wno-unused, -w is -w\n"
    "  -std=, -f..., -m..., -pedantic, -pthread, -pipe   as they are\n"
    "A ^ before a letter gives it in upper case (-i^include is -IInclude, -^m^p is -MP).\n"
    "Any other option goes to the compiler as it is, with a note.\n"
    "TXCC_CC is the compiler command (default cc). With TXCC_ASM set, txcc also\n"
    "writes the assembler file (the source with its last character replaced by s)\n"
    "and assembles it with TXASM_CC (default cc).\n"
    "DISTCC_IO_TIMEOUT is 60 (seconds) unless it is set.\n";

const char* const txasm_usage =
    "usage: txasm [OPTION]... SOURCE\n"
    "  -g                add debug information to the object\n"
    "  -d<name>[=value]  define a macro for the preprocessor; its name is upper-cased\n"
    "  -u<name>          undefine a macro; its name is upper-cased\n"
    "  -i<dir>           look for #included files in dir too\n"
    "  -w<warning>, -o0 to -o3, -std=, -f..., -m...   as for txcc (-wall is -Wall)\n"
    "A ^ before a letter gives it in upper case (-i^include is -IInclude).\n"
    "Any other option goes to the compiler as it is, with a note; -o is refused.\n"
    "TXASM_CC is the compiler command that assembles (default cc).\n";

const char* const txlink_usage =
    "usage: txlink -f FILE\n"
    "  FILE holds [options] objects... [-l libraries...] -o output, where the options are\n"
    "  -m                also write a map of the program, named after the output with .map added\n"
    "  -static, -s, -pthread, -rdynamic, -pie, -no-pie, -shared   as they are\n"
    "  -wl,<options>     -Wl,<options>, as written (-wl,-^e is -Wl,-E)\n"
    "  -f<x>             as it is (-fuse-ld=gold, -flto)\n"
    "  -l<name>          a system library (-lm); -^l<dir> is -L<dir>\n"
    "A library is a file when its name holds a / or a dot (lib/libutil.a), else a\n"
    "system library (m gives -lm); a ^ before a letter gives it in upper case.\n"
    "Any other option goes to the compiler as it is, with a note.\n"
    "TXLINK_CC is the compiler command that links (default cc).\n";

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void say(std::string_view message) { write_all(2, std::string(tool) + ": " + std::string(message) + "\n"); }

[[noreturn]] void usage(std::string_view message) {
  write_all(2, std::string(tool) + ": " + std::string(message) + "\n" + usage_text);
  exit(2);
}

// Ends the tool with status 2 before it has run or written anything.
[[noreturn]] void refuse(std::string_view message) {
  say(message);
  exit(2);
}

std::string env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}
bool env_set(const char* name) { return getenv(name) != nullptr; }

// A compiler command from the environment, split at blanks, never evaluated.
Words split(std::string_view text) {
  Words words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

Words compiler_command(const char* variable) {
  Words words = split(env(variable));
  if (words.empty()) words.push_back("cc");
  return words;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// TEXT with a ^ before a character giving it in upper case (^^ gives ^, a ^
// at the end stays).
std::string marks(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^' && i + 1 < text.size()) {
      out += upper(text.substr(i + 1, 1));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// WORD as the shell reads it back: as it is when it holds only characters
// the shell takes literally, else in single quotes.
std::string quote(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word)
    if (!(isalnum(static_cast<unsigned char>(c)) || strchr("_@%+=:,./-", c))) plain = false;
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

bool launcher(std::string_view word, std::string* package = nullptr) {
  size_t slash = word.rfind('/');
  std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
  for (const char* known : {"ccache", "distcc", "icecc", "sccache"}) {
    if (name == known) {
      if (package) *package = known;
      return true;
    }
  }
  return false;
}

bool on_path(const std::string& word) {
  struct stat st;
  if (word.find('/') != std::string::npos) return stat(word.c_str(), &st) == 0;
  std::string path = env_set("PATH") ? env("PATH") : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (true) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string full = (dir.empty() ? std::string(".") : dir) + "/" + word;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// Exit 127 with a message for each program that the compiler command starts
// with (every word before the first option) that is not on PATH: "distcc
// cc" needs both.
void need_programs(const char* variable, const Words& command) {
  for (const std::string& word : command) {
    if (starts_with(word, "-")) break;
    if (on_path(word)) continue;
    std::string package;
    if (launcher(word, &package))
      say(word + " not found: install the " + package + " package (apt-get install " + package + ")");
    else
      say(word + " not found: install a C compiler (apt-get install gcc), or name one in " + variable);
    exit(127);
  }
}

void unknown_option(std::string_view option) {
  say("note: " + std::string(option) +
      " is not in the option table: given to the compiler as it is (a ^ before a letter gives it in upper case)");
}

// -DNAME[=VALUE]: the whole name in upper case, ^ marks in the value
// resolved, one argument.
std::string define(std::string_view spec) {
  if (spec.empty() || spec[0] == '=') usage("empty macro name in -d" + std::string(spec));
  size_t equals = spec.find('=');
  if (equals == std::string_view::npos) return "-D" + upper(spec);
  return "-D" + upper(spec.substr(0, equals)) + "=" + marks(spec.substr(equals + 1));
}

// The lowered OPTION as gcc takes it, added to options. An option with a ^
// mark is taken as spelled, marks resolved; any other option goes to the
// compiler as it is, after a note. -o is each tool's own.
void gcc_option(const std::string& option, Words& options) {
  static const char* const optimise[] = {"-o0", "-o1", "-o2", "-o3", "-os", "-og", "-oz", "-ofast"};
  for (const char* o : optimise) {
    if (option == o) {
      options.push_back("-O" + option.substr(2));
      return;
    }
  }
  bool as_spelled = option == "-g" || (option.size() > 2 && (starts_with(option, "-g") || starts_with(option, "-f") ||
                                                              starts_with(option, "-m"))) ||
                    (option.size() > 5 && starts_with(option, "-std=")) || option == "-pedantic" ||
                    option == "-pedantic-errors" || option == "-pthread" || option == "-pipe";
  if (option == "-w") options.push_back("-w");
  else if (option.size() > 2 && starts_with(option, "-w")) options.push_back("-W" + marks(option.substr(2)));
  else if (as_spelled) options.push_back(marks(option));
  else if (option.size() > 2 && starts_with(option, "-d")) options.push_back(define(option.substr(2)));
  else if (option.size() > 2 && starts_with(option, "-u")) options.push_back("-U" + upper(option.substr(2)));
  else if (option.size() > 2 && starts_with(option, "-i")) {
    options.push_back("-I");
    options.push_back(marks(option.substr(2)));
  } else if (option.find('^') != std::string::npos) options.push_back(marks(option));
  else if (option == "--print-command") usage("--print-command comes before every other argument");
  else {
    options.push_back(option);
    unknown_option(option);
  }
}

// The name that object, error and dependency file names are made of, as
// txmake derives it: the source cut before its first dot, passing over
// leading ./ and ../ parts, each with the slashes after it (src/main.c gives
// src/main, ../zlib/crc32.c gives ../zlib/crc32, ./a.c gives ./a,
// src.old/main.c gives src); a name without a dot is taken whole.
std::string base_name(const std::string& source) {
  size_t lead = 0;
  while (true) {
    if (source.compare(lead, 2, "./") == 0) lead += 2;
    else if (source.compare(lead, 3, "../") == 0) lead += 3;
    else break;
    while (lead < source.size() && source[lead] == '/') ++lead;
  }
  size_t dot = source.find('.', lead);
  return dot == std::string::npos ? source : source.substr(0, dot);
}

struct Names {
  std::string assembler, object, errors, depfile;  // depfile empty: none
};

// A source that would be its own dependency file gets none; one that its
// own object (or, when the tool writes one, its error file) would be
// written over is refused.
Names names_of(const std::string& source, bool error_file) {
  Names names;
  names.assembler = source.substr(0, source.size() - 1) + "s";
  std::string base = base_name(source);
  names.object = base + ".o";
  names.errors = base + ".err";
  names.depfile = base + ".d";
  if (names.depfile == source) names.depfile.clear();
  if (names.object == source) refuse(source + " would be its own object file: rename it");
  if (error_file && names.errors == source) refuse(source + " would be its own error file: rename it");
  return names;
}

// A name as a program takes it among its arguments: one that starts with -
// gets ./ before it, so that it is not an option.
std::string as_file(const std::string& name) { return starts_with(name, "-") ? "./" + name : name; }

// The source is the argument that does not start with -, or, when there is
// none, the last one whatever it starts with, as txmake gives it last: a
// source named -x.c is built. Every other argument is an option.
template <typename Option>
std::string take_arguments(int argc, char** argv, Option option) {
  std::string source;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i];
    if (starts_with(argument, "-")) {
      if (i == argc - 1 && source.empty()) source = argument;
      else option(argument);
    } else {
      if (!source.empty()) usage("more than one source: " + source + " " + argument);
      source = argument;
    }
  }
  if (source.empty()) usage("no source file");
  if (faccessat(AT_FDCWD, source.c_str(), R_OK, AT_EACCESS) != 0) {
    say("cannot read " + source);
    exit(1);
  }
  return source;
}

// With --print-command: prints the one compiler command that stands for the
// translation, shell-quoted, without the launchers in front of the compiler,
// and ends the tool; nothing is run or written.
void print_command(bool printing, Words command) {
  if (!printing) return;
  size_t first = 0;
  while (command.size() - first > 1 && launcher(command[first]) && !starts_with(command[first + 1], "-")) ++first;
  std::string line;
  for (size_t i = first; i < command.size(); ++i) {
    if (i > first) line += ' ';
    line += quote(command[i]);
  }
  write_all(1, line + "\n");
  exit(0);
}

// A note for each $name (a lower-case name) in the command line of the shell
// that ran this tool that is not set in the environment: the makefile's
// entries are lowered, so $PWD came as $pwd, which the shell made nothing of.
// The line is read from /proc, where there is one; nothing is said elsewhere.
void note_unset_names() {
  std::string path = "/proc/" + std::to_string(getppid()) + "/cmdline";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string line;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) line.append(buffer, static_cast<size_t>(n));
  close(fd);
  // The shell's arguments: sh, -c, then the command.
  size_t command = line.find('\0');
  if (command == std::string::npos || line.compare(command + 1, 3, std::string_view("-c\0", 3)) != 0) return;
  line = line.substr(command + 4);
  std::vector<std::string> said;
  for (size_t at = line.find('$'); at != std::string::npos; at = line.find('$', at + 1)) {
    size_t start = at + 1;
    if (start < line.size() && line[start] == '{') ++start;
    size_t end = start;
    if (end >= line.size() || !((line[end] >= 'a' && line[end] <= 'z') || line[end] == '_')) continue;
    while (end < line.size() &&
           ((line[end] >= 'a' && line[end] <= 'z') || (line[end] >= '0' && line[end] <= '9') || line[end] == '_'))
      ++end;
    std::string name = line.substr(start, end - start);
    bool seen = false;
    for (const std::string& s : said) seen = seen || s == name;
    if (seen) continue;
    said.push_back(name);
    if (env_set(name.c_str())) continue;
    say("note: $" + name + " in the command is not set, so the shell gave nothing for it: the makefile's entries are " +
        "lowered ($" + upper(name) + " became $" + name + "); for the current folder write $(pwd)");
  }
}

// The command's words, joined by blanks, on standard output: what ran.
void show(const Words& command) {
  std::string line;
  for (size_t i = 0; i < command.size(); ++i) {
    if (i) line += ' ';
    line += command[i];
  }
  write_all(1, line + "\n");
}

std::vector<char*> argv_of(const Words& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// What a shell says of a program it could not start, and its status.
int start_failed(const std::string& program, int error, int fd) {
  std::string why = error == ENOENT ? "not found" : strerror(error);
  write_all(fd, std::string(tool) + ": " + program + ": " + why + "\n");
  return error == ENOENT ? 127 : 126;
}

// Shows the command, then becomes it: its status is the tool's.
[[noreturn]] void run_last(const Words& command) {
  show(command);
  std::vector<char*> argv = argv_of(command);
  execvp(argv[0], argv.data());
  exit(start_failed(command[0], errno, 2));
}

// Runs the command with its standard error going to the end of errors_fd;
// its status as a shell gives it (128 + the signal that ended it).
int run_into(const Words& command, int errors_fd) {
  std::vector<char*> argv = argv_of(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errors_fd, 2);
  // The compiler is started on this process's processor and may move once
  // it runs: the kernel would otherwise move it at its exec to another one,
  // and its end would then wake this process from afar, which costs about
  // as much as a cache hit's compile on a virtual machine.
  cpu_set_t allowed, here;
  bool pinned = false;
  if (int cpu = sched_getcpu(); cpu >= 0 && cpu < CPU_SETSIZE && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    pinned = sched_setaffinity(0, sizeof here, &here) == 0;
  }
  pid_t pid;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pinned) {
    if (error == 0) sched_setaffinity(pid, sizeof allowed, &allowed);
    sched_setaffinity(0, sizeof allowed, &allowed);
  }
  if (error != 0) return start_failed(command[0], error, errors_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_from(int fd, off_t offset) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

// Whether txmake asked the tools for colour (CLICOLOR_FORCE, unless
// NO_COLOR): gcc then colours its diagnostics although they go to a file.
bool colour_asked() {
  std::string force = env("CLICOLOR_FORCE");
  return !force.empty() && force != "0" && env("NO_COLOR").empty();
}

// The error file's text without its colour codes, ending in one line feed.
std::string plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && isalpha(static_cast<unsigned char>(text[j]))) {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + "\n";
}

// Whether standard output and standard error are one file (txmake -d on a
// terminal): then what goes to standard error is on standard output already.
bool one_output() {
  struct stat out, err;
  return fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// One step of a translation: shows and runs it. Its diagnostics are added to
// the error file and also go to standard error, which txmake leaves on the
// console. When the step fails, the whole error file goes to standard output
// too (txmake's log), and the tool ends with status 1.
void step(const Words& command, const std::string& errors) {
  int fd = open(errors.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) refuse("cannot write " + errors + ": " + strerror(errno));
  struct stat st;
  off_t before = fstat(fd, &st) == 0 ? st.st_size : 0;
  show(command);
  int status = run_into(command, fd);
  std::string added = read_from(fd, before);
  write_all(2, added);
  std::string text;
  if (!added.empty() && colour_asked()) {
    text = plain(read_from(fd, 0));
    if (ftruncate(fd, 0) == 0) write_all(fd, text);
  }
  if (status != 0) {
    if (!one_output()) write_all(1, text.empty() ? read_from(fd, 0) : text);
    exit(1);
  }
  close(fd);
}

// The 60 s bound on distcc's I/O, unless the user has set one; distcc may be
// reached through a cache (CCACHE_PREFIX=distcc), so it is set whatever the
// compiler command holds. A distcc server that hangs (a machine gone without
// a reset, a stopped distccd) would otherwise hold every compile sent to it
// for distcc's 300 s before distcc moves it elsewhere.
void bound_distcc() {
  if (env("DISTCC_IO_TIMEOUT").empty()) setenv("DISTCC_IO_TIMEOUT", "60", 1);
}

void txcc(int argc, char** argv, bool printing) {
  Words options;
  std::string source = take_arguments(argc, argv, [&](const std::string& option) {
    if (option == "-o") options.push_back("-O2");
    else gcc_option(option, options);
  });
  Names names = names_of(source, true);
  if (names.assembler == source) usage(source + " would be its own assembler file: give it to txasm");
  Words cc = compiler_command("TXCC_CC");
  need_programs("TXCC_CC", cc);
  bool two_steps = !env("TXCC_ASM").empty();
  Words as = compiler_command("TXASM_CC");
  if (two_steps) need_programs("TXASM_CC", as);
  std::string file = as_file(source);
  Words command = cc;
  command.insert(command.end(), options.begin(), options.end());
  Words printed = command;
  printed.insert(printed.end(), {"-c", "-o", names.object, file});
  print_command(printing, printed);
  if (colour_asked()) command.push_back("-fdiagnostics-color=always");
  bound_distcc();
  note_unset_names();

  int fd = open(names.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) refuse("cannot write " + names.errors + ": " + strerror(errno));
  close(fd);
  // The compiler writes the dependency file while it preprocesses (locally,
  // also under distcc), naming the object as the target.
  Words deps;
  if (!names.depfile.empty()) deps = {"-MMD", "-MF", names.depfile, "-MT", names.object};
  if (!two_steps) {
    command.insert(command.end(), deps.begin(), deps.end());
    command.insert(command.end(), {"-c", "-o", names.object, file});
    step(command, names.errors);
    return;
  }
  command.push_back("-S");
  command.insert(command.end(), deps.begin(), deps.end());
  command.insert(command.end(), {"-o", names.assembler, file});
  step(command, names.errors);
  Words assemble = as;
  assemble.insert(assemble.end(), {"-c", "-o", names.object, as_file(names.assembler)});
  step(assemble, names.errors);
}

void txasm(int argc, char** argv, bool printing) {
  Words options;
  std::string source = take_arguments(argc, argv, [&](const std::string& option) {
    if (option == "-o") usage("unknown option -o");
    gcc_option(option, options);
  });
  Words as = compiler_command("TXASM_CC");
  need_programs("TXASM_CC", as);
  Names names = names_of(source, false);
  std::string file = as_file(source);
  Words command = as;
  command.insert(command.end(), {"-x", "assembler-with-cpp"});
  command.insert(command.end(), options.begin(), options.end());
  Words printed = command;
  printed.insert(printed.end(), {"-c", "-o", names.object, file});
  print_command(printing, printed);
  note_unset_names();
  // The dependency file lists the source and what it #includes.
  if (!names.depfile.empty()) command.insert(command.end(), {"-MMD", "-MF", names.depfile, "-MT", names.object});
  command.insert(command.end(), {"-c", "-o", names.object, file});
  run_last(command);
}

struct LinkFile {
  Words options, objects, libraries;
  std::string output;
};

// The linker's arguments as txmake writes them:
//   [options] objects... [-l libraries...] -o output
LinkFile read_link_file(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say("cannot read " + name);
    exit(1);
  }
  std::string text = read_from(fd, 0);
  close(fd);
  Words words = split(text);
  LinkFile link;
  enum { objects, libraries, output, done } part = objects;
  bool has_output = false;
  for (const std::string& word : words) {
    if (part == objects && word == "-l") part = libraries;
    else if ((part == objects || part == libraries) && word == "-o") part = output;
    else if (part == objects && starts_with(word, "-")) {
      if (!link.objects.empty()) usage("option " + word + " after the objects");
      link.options.push_back(word);
    } else if (part == libraries && starts_with(word, "-")) usage("unknown option " + word);
    else if (part == objects) link.objects.push_back(word);
    else if (part == libraries) link.libraries.push_back(marks(word));
    else if (part == output) {
      link.output = word;
      has_output = true;
      part = done;
    } else usage("unexpected " + word + " after the output name");
  }
  if (!has_output) usage("no output name after -o in " + name);
  if (link.objects.empty()) usage("no object files in " + name);
  return link;
}

void txlink(int argc, char** argv, bool printing) {
  if (argc != 2 || std::string_view(argv[0]) != "-f") usage("expected -f FILE");
  LinkFile link = read_link_file(argv[1]);
  Words options;
  bool map = false;
  for (const std::string& option : link.options) {
    if (option == "-m") map = true;
    else if (option == "-static" || option == "-s" || option == "-pthread" || option == "-rdynamic" ||
             option == "-pie" || option == "-no-pie" || option == "-shared")
      options.push_back(option);
    else if (option.size() > 4 && starts_with(option, "-wl,")) options.push_back("-Wl," + marks(option.substr(4)));
    else if ((option.size() > 2 && (starts_with(option, "-f") || starts_with(option, "-l"))) ||
             option.find('^') != std::string::npos)
      options.push_back(marks(option));
    else {
      options.push_back(option);
      unknown_option(option);
    }
  }
  Words command = compiler_command("TXLINK_CC");
  need_programs("TXLINK_CC", command);
  if (printing) usage("--print-command: txlink of this toolchain has no command to print");
  // gcc splits -Wl, at its commas, so a name with a comma goes by -Xlinker.
  if (map && link.output.find(',') != std::string::npos) command.insert(command.end(), {"-Xlinker", "-Map=" + link.output + ".map"});
  else if (map) command.push_back("-Wl,-Map=" + link.output + ".map");
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), {"-o", link.output});
  command.insert(command.end(), link.objects.begin(), link.objects.end());
  for (const std::string& library : link.libraries)
    command.push_back(library.find_first_of("/.") != std::string::npos ? library : "-l" + library);
  run_last(command);
}

}  // namespace

int main(int argc, char** argv) {
  --argc;
  ++argv;
  bool printing = argc > 0 && std::string_view(argv[0]) == "--print-command";
  if (printing) {
    --argc;
    ++argv;
  }
  switch (TXTOOL) {
    case 1:
      tool = "txcc";
      usage_text = txcc_usage;
      txcc(argc, argv, printing);
      break;
    case 2:
      tool = "txasm";
      usage_text = txasm_usage;
      txasm(argc, argv, printing);
      break;
    default:
      tool = "txlink";
      usage_text = txlink_usage;
      txlink(argc, argv, printing);
      break;
  }
  return 0;
}
