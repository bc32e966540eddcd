/* txcc, txasm and txlink of the host toolchain, over the host's C compiler:
 * one program, built three times with TXTOOL naming the tool (1 txcc, 2
 * txasm, 3 txlink). It is a small C program rather than a shell script so
 * that a compile costs little beside the compiler: one exec, no shell to
 * read, no helper process. It is C so that it can be linked statically with
 * a small C library (musl) where there is one: on a virtual machine such a
 * program starts in a third of the time of one on the system's C library,
 * whose start asks the processor for its features.
 *
 * The makefile reader lowers every option, so the tools' options are lower
 * case; a ^ before a letter gives it in upper case. Each argument stays one
 * argument: an option value with a blank in it (-i'my inc') reaches the
 * compiler whole.
 *
 * Memory is never given back: the tool runs once and ends. */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#ifndef TXTOOL
#error "TXTOOL must be 1 (txcc), 2 (txasm) or 3 (txlink)"
#endif

extern char** environ;


static const char* tool = "txcc";
static const char* usage_text = "";

static const char txcc_usage[] =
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

static const char txasm_usage[] =
    "usage: txasm [OPTION]... SOURCE\n"
    "  -g                add debug information to the object\n"
    "  -d<name>[=value]  define a macro for the preprocessor; its name is upper-cased\n"
    "  -u<name>          undefine a macro; its name is upper-cased\n"
    "  -i<dir>           look for #included files in dir too\n"
    "  -w<warning>, -o0 to -o3, -std=, -f..., -m...   as for txcc (-wall is -Wall)\n"
    "A ^ before a letter gives it in upper case (-i^include is -IInclude).\n"
    "Any other option goes to the compiler as it is, with a note; -o is refused.\n"
    "TXASM_CC is the compiler command that assembles (default cc).\n"
    "DISTCC_IO_TIMEOUT is 60 (seconds) unless it is set.\n";

static const char txlink_usage[] =
    "usage: txlink -f FILE\n"
    "  FILE holds [options] objects... [-l libraries...] -o output, where the options are\n"
    "  -m                also write a map of the program, named after the output with .map added\n"
    "  -static, -s, -pthread, -rdynamic, -pie, -no-pie, -shared   as they are\n"
    "  -wl,<options>     -Wl,<options>, as written (-wl,-^e is -Wl,-E)\n"
    "  -f<x>             as it is (-fuse-ld=gold, -flto)\n"
    "  -l<name>          a system library (-lm); -^l<dir> is -L<dir>\n"
    "  -z x, -l name, -^l dir, -^t script, -u sym, -e sym, -xlinker x   with the word after as their value\n"
    "A library is a file when its name holds a / or a dot (lib/libutil.a), else a\n"
    "system library (m gives -lm; -lm is taken too); a ^ before a letter gives it\n"
    "in upper case.\n"
    "Any other option goes to the compiler as it is, with a note.\n"
    "TXLINK_CC is the compiler command that links (default cc).\n";

/* Text: a growing string, always ended by a NUL. */
typedef struct {
  char* s;
  size_t n, cap;
} Text;

/* Whether all of it was written; errno says why not. */
static bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done == 0) errno = ENOSPC;
    if (done <= 0) return false;
    p += done;
    n -= (size_t)done;
  }
  return true;
}

static void out_of_memory(void) {
  write_all(2, tool, strlen(tool));
  write_all(2, ": out of memory\n", 16);
  exit(2);
}

static void text_add(Text* t, const char* p, size_t n) {
  if (t->n + n + 1 > t->cap) {
    size_t cap = t->cap ? t->cap : 64;
    while (cap < t->n + n + 1) cap *= 2;
    char* s = realloc(t->s, cap);
    if (!s) out_of_memory();
    t->s = s;
    t->cap = cap;
  }
  memcpy(t->s + t->n, p, n);
  t->n += n;
  t->s[t->n] = '\0';
}

static void text_adds(Text* t, const char* s) { text_add(t, s, strlen(s)); }

static void text_addc(Text* t, char c) { text_add(t, &c, 1); }

/* The strings given, up to a NULL, one after another in a new string. */
static char* join(const char* first, ...) {
  Text t = {0};
  text_adds(&t, "");
  va_list pieces;
  va_start(pieces, first);
  for (const char* p = first; p; p = va_arg(pieces, const char*)) text_adds(&t, p);
  va_end(pieces);
  return t.s;
}

static char* copy_of(const char* p, size_t n) {
  Text t = {0};
  text_add(&t, p, n);
  return t.s;
}

/* Words: a list of strings, always ended by a NULL, as exec takes it. */
typedef struct {
  char** v;
  size_t n, cap;
} Words;

static void add(Words* w, const char* word) {
  if (w->n + 2 > w->cap) {
    size_t cap = w->cap ? w->cap * 2 : 16;
    char** v = realloc(w->v, cap * sizeof *v);
    if (!v) out_of_memory();
    w->v = v;
    w->cap = cap;
  }
  w->v[w->n++] = (char*)word;
  w->v[w->n] = NULL;
}

static void add_all(Words* w, const Words* more) {
  for (size_t i = 0; i < more->n; ++i) add(w, more->v[i]);
}

static Words copy_words(const Words* w) {
  Words c = {0};
  add_all(&c, w);
  return c;
}

static bool starts_with(const char* text, const char* head) { return strncmp(text, head, strlen(head)) == 0; }

static bool same(const char* a, const char* b) { return strcmp(a, b) == 0; }

static void say(const char* message) {
  char* line = join(tool, ": ", message, "\n", NULL);
  write_all(2, line, strlen(line));
}

static _Noreturn void usage(const char* message) {
  char* text = join(tool, ": ", message, "\n", usage_text, NULL);
  write_all(2, text, strlen(text));
  exit(2);
}

/* Ends the tool with status 2 before it has run or written anything. */
static _Noreturn void refuse(const char* message) {
  say(message);
  exit(2);
}

static const char* env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

/* Text split at blanks; a compiler command is split so, never evaluated. */
static Words split(const char* text) {
  Words words = {0};
  for (const char* p = text; *p;) {
    while (*p && is_blank(*p)) ++p;
    const char* start = p;
    while (*p && !is_blank(*p)) ++p;
    if (p > start) add(&words, copy_of(start, (size_t)(p - start)));
  }
  return words;
}

static Words compiler_command(const char* variable) {
  Words words = split(env(variable));
  if (words.n == 0) add(&words, "cc");
  return words;
}

static char upper_char(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

static char* upper(const char* text) {
  char* out = copy_of(text, strlen(text));
  for (char* p = out; *p; ++p) *p = upper_char(*p);
  return out;
}

/* TEXT with a ^ before a character giving it in upper case (^^ gives ^, a ^
 * at the end stays). */
static char* marks(const char* text) {
  Text out = {0};
  text_adds(&out, "");
  for (const char* p = text; *p; ++p) {
    if (*p == '^' && p[1]) {
      text_addc(&out, upper_char(p[1]));
      ++p;
    } else {
      text_addc(&out, *p);
    }
  }
  return out.s;
}

/* WORD as the shell reads it back: as it is when it holds only characters
 * the shell takes literally, else in single quotes. */
static char* quote(const char* word) {
  bool plain = *word != '\0';
  for (const char* p = word; *p; ++p)
    if (!isalnum((unsigned char)*p) && !strchr("_@%+=:,./-", *p)) plain = false;
  if (plain) return (char*)word;
  Text out = {0};
  text_addc(&out, '\'');
  for (const char* p = word; *p; ++p) {
    if (*p == '\'') text_adds(&out, "'\\''");
    else text_addc(&out, *p);
  }
  text_addc(&out, '\'');
  return out.s;
}

/* Whether WORD names a program that runs the compiler named after it (a
 * cache or a distributor), by name or by path; its package in *package. */
static bool launcher(const char* word, const char** package) {
  static const char* const known[] = {"ccache", "distcc", "icecc", "sccache"};
  const char* slash = strrchr(word, '/');
  const char* name = slash ? slash + 1 : word;
  for (size_t i = 0; i < sizeof known / sizeof *known; ++i) {
    if (same(name, known[i])) {
      if (package) *package = known[i];
      return true;
    }
  }
  return false;
}

static bool on_path(const char* word) {
  struct stat st;
  if (strchr(word, '/')) return stat(word, &st) == 0;
  const char* path = getenv("PATH");
  if (!path) path = "/usr/local/bin:/usr/bin:/bin";
  for (const char* p = path;;) {
    const char* colon = strchr(p, ':');
    size_t n = colon ? (size_t)(colon - p) : strlen(p);
    char* dir = n ? copy_of(p, n) : ".";
    char* full = join(dir, "/", word, NULL);
    if (stat(full, &st) == 0 && S_ISREG(st.st_mode) && access(full, X_OK) == 0) return true;
    if (!colon) return false;
    p = colon + 1;
  }
}

/* NAME=VALUE, as env takes it before the program. */
static bool assignment(const char* word) {
  const char* equals = strchr(word, '=');
  if (!equals || equals == word) return false;
  for (const char* p = word; p < equals; ++p)
    if (!isalnum((unsigned char)*p) && *p != '_') return false;
  return !isdigit((unsigned char)word[0]);
}

/* Exit 127 with a message for each program that the compiler command starts
 * with (every word before the first option) that is not on PATH: "distcc
 * cc" needs both. */
static void need_programs(const char* variable, const Words* command) {
  for (size_t i = 0; i < command->n; ++i) {
    const char* word = command->v[i];
    if (word[0] == '-') break;
    if (i > 0 && assignment(word)) continue; /* env CC=x cc */
    if (on_path(word)) continue;
    const char* package;
    if (launcher(word, &package))
      say(join(word, " not found: install the ", package, " package (apt-get install ", package, ")", NULL));
    else
      say(join(word, " not found: install a C compiler (apt-get install gcc), or name one in ", variable, NULL));
    exit(127);
  }
}

static void unknown_option(const char* option) {
  say(join("note: ", option,
           " is not in the option table: given to the compiler as it is (a ^ before a letter gives it in upper case)",
           NULL));
}

/* -DNAME[=VALUE]: the whole name in upper case, ^ marks in the value
 * resolved, one argument. */
static char* define(const char* macro) {
  if (macro[0] == '\0' || macro[0] == '=') usage(join("empty macro name in -d", macro, NULL));
  const char* equals = strchr(macro, '=');
  if (!equals) return join("-D", upper(macro), NULL);
  return join("-D", upper(copy_of(macro, (size_t)(equals - macro))), "=", marks(equals + 1), NULL);
}

/* An option at least one character longer than HEAD that starts with it. */
static bool has_value(const char* option, const char* head) {
  return starts_with(option, head) && strlen(option) > strlen(head);
}

/* The lowered OPTION as gcc takes it, added to options. An option with a ^
 * mark is taken as spelled, marks resolved; any other option goes to the
 * compiler as it is, after a note. -o is each tool's own. */
static void gcc_option(const char* option, Words* options) {
  static const char* const optimise[] = {"-o0", "-o1", "-o2", "-o3", "-os", "-og", "-oz", "-ofast"};
  for (size_t i = 0; i < sizeof optimise / sizeof *optimise; ++i) {
    if (same(option, optimise[i])) {
      add(options, join("-O", option + 2, NULL));
      return;
    }
  }
  bool as_spelled = same(option, "-g") || has_value(option, "-g") || has_value(option, "-f") ||
                    has_value(option, "-m") || has_value(option, "-std=") || same(option, "-pedantic") ||
                    same(option, "-pedantic-errors") || same(option, "-pthread") || same(option, "-pipe");
  if (same(option, "-w")) {
    add(options, "-w");
  } else if (has_value(option, "-w")) {
    add(options, join("-W", marks(option + 2), NULL));
  } else if (as_spelled) {
    add(options, marks(option));
  } else if (has_value(option, "-d")) {
    add(options, define(option + 2));
  } else if (has_value(option, "-u")) {
    add(options, join("-U", upper(option + 2), NULL));
  } else if (has_value(option, "-i")) {
    add(options, "-I");
    add(options, marks(option + 2));
  } else if (strchr(option, '^')) {
    add(options, marks(option));
  } else if (same(option, "--print-command")) {
    usage("--print-command comes before every other argument");
  } else {
    add(options, option);
    unknown_option(option);
  }
}

/* The name that object, error and dependency file names are made of, as
 * txmake derives it: the source cut before its first dot, passing over
 * leading ./ and ../ parts, each with the slashes after it (src/main.c gives
 * src/main, ../zlib/crc32.c gives ../zlib/crc32, ./a.c gives ./a,
 * src.old/main.c gives src); a name without a dot is taken whole. */
static char* base_name(const char* source) {
  const char* lead = source;
  for (;;) {
    if (starts_with(lead, "./")) lead += 2;
    else if (starts_with(lead, "../")) lead += 3;
    else break;
    while (*lead == '/') ++lead;
  }
  const char* dot = strchr(lead, '.');
  return dot ? copy_of(source, (size_t)(dot - source)) : (char*)source;
}

typedef struct {
  char *assembler, *object, *errors, *depfile; /* depfile NULL: none */
} Names;

/* A source that would be its own dependency file gets none; one that its
 * own object (or, when the tool writes one, its error file) would be
 * written over is refused. */
static Names names_of(const char* source, bool error_file) {
  Names names;
  names.assembler = join(copy_of(source, strlen(source) - 1), "s", NULL);
  char* base = base_name(source);
  names.object = join(base, ".o", NULL);
  names.errors = join(base, ".err", NULL);
  names.depfile = join(base, ".d", NULL);
  if (same(names.depfile, source)) names.depfile = NULL;
  if (same(names.object, source)) refuse(join(source, " would be its own object file: rename it", NULL));
  if (error_file && same(names.errors, source)) refuse(join(source, " would be its own error file: rename it", NULL));
  return names;
}

/* A name as a program takes it among its arguments: one that starts with -
 * gets ./ before it, so that it is not an option. */
static char* as_file(const char* name) { return name[0] == '-' ? join("./", name, NULL) : (char*)name; }

/* Each tool's own options: -o is txcc's -O2 and no option of txasm's. */
static void txcc_option(const char* option, Words* options) {
  if (same(option, "-o")) add(options, "-O2");
  else gcc_option(option, options);
}

static void txasm_option(const char* option, Words* options) {
  if (same(option, "-o")) usage("unknown option -o");
  gcc_option(option, options);
}

/* The source is the argument that does not start with -, or, when there is
 * none, the last one whatever it starts with, as txmake gives it last: a
 * source named -x.c is built. Every other argument is an option. */
static const char* take_arguments(int argc, char** argv, void (*option)(const char*, Words*), Words* options) {
  const char* source = NULL;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '-') {
      if (i == argc - 1 && !source) source = argument;
      else option(argument, options);
    } else {
      if (source) usage(join("more than one source: ", source, " ", argument, NULL));
      source = argument;
    }
  }
  if (!source) usage("no source file");
  if (faccessat(AT_FDCWD, source, R_OK, AT_EACCESS) != 0) {
    say(join("cannot read ", source, NULL));
    exit(1);
  }
  return source;
}

/* With --print-command: prints the one compiler command that stands for the
 * translation, shell-quoted, without the launchers in front of the compiler,
 * and ends the tool; nothing is run or written. */
static void print_command(bool printing, const Words* command) {
  if (!printing) return;
  size_t first = 0;
  while (command->n - first > 1 && launcher(command->v[first], NULL) && command->v[first + 1][0] != '-') ++first;
  Text line = {0};
  for (size_t i = first; i < command->n; ++i) {
    if (i > first) text_addc(&line, ' ');
    text_adds(&line, quote(command->v[i]));
  }
  text_addc(&line, '\n');
  write_all(1, line.s, line.n);
  exit(0);
}

static bool name_start(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

/* Whether NAME= is assigned in the command, at the start of a word: the
 * shell then set it, exported or not (v=1; txcc -dv=$v a.c). */
static bool assigned_in(const char* command, const char* end, const char* name) {
  size_t n = strlen(name);
  for (const char* at = command; at + n < end; ++at) {
    if (at > command && !strchr(" \t\n;&|(", at[-1])) continue;
    if (memcmp(at, name, n) == 0 && at[n] == '=') return true;
  }
  return false;
}

/* A note for each $name (a lower-case name) in the command line of the shell
 * that ran this tool that the environment does not hold: the makefile's
 * entries are lowered, so $PWD came as $pwd, which the shell made nothing
 * of. A $ in single quotes or after a backslash, and a name the command
 * itself assigns, are passed over; a name the shell set but did not export
 * may still be noted, so the note says what may have happened. The line is
 * read from /proc, where there is one; nothing is said elsewhere. */
static void note_unset_names(void) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/cmdline", (long)getppid());
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  Text line = {0};
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text_add(&line, buffer, (size_t)n);
  close(fd);
  if (!line.s) return;
  /* The shell's arguments: sh, -c, then the command. */
  size_t shell = strlen(line.s);
  if (shell + 4 > line.n || memcmp(line.s + shell + 1, "-c", 3) != 0) return;
  const char* command = line.s + shell + 4;
  const char* end = command + strlen(command);
  Words said = {0};
  bool quoted = false, double_quoted = false;
  for (const char* at = command; at < end; ++at) {
    if (*at == '\'' && !double_quoted) quoted = !quoted;
    if (*at == '"' && !quoted) double_quoted = !double_quoted;
    if (!quoted && *at == '\\') {
      ++at;
      continue;
    }
    if (quoted || *at != '$') continue;
    const char* start = at + 1;
    if (start < end && *start == '{') ++start;
    if (start >= end || !name_start(*start)) continue;
    const char* stop = start;
    while (stop < end && name_char(*stop)) ++stop;
    char* name = copy_of(start, (size_t)(stop - start));
    bool seen = false;
    for (size_t i = 0; i < said.n; ++i) seen = seen || same(said.v[i], name);
    if (seen) continue;
    add(&said, name);
    if (getenv(name) || assigned_in(command, end, name)) continue;
    say(join("note: $", name,
             " in the command is not in the environment, so the shell may have given nothing for it: the "
             "makefile's entries are lowered ($",
             upper(name), " became $", name, "); for the current folder write $(pwd)", NULL));
  }
}

/* The command's words, joined by blanks, on standard output: what ran. */
static void show(const Words* command) {
  Text line = {0};
  for (size_t i = 0; i < command->n; ++i) {
    if (i) text_addc(&line, ' ');
    text_adds(&line, command->v[i]);
  }
  text_addc(&line, '\n');
  write_all(1, line.s, line.n);
}

/* What a shell says of a program it could not start, added to said; its
 * status. */
static int start_failed(const char* program, int error, Text* said) {
  text_adds(said, join(tool, ": ", program, ": ", error == ENOENT ? "not found" : strerror(error), "\n", NULL));
  return error == ENOENT ? 127 : 126;
}

/* Shows the command, then becomes it: its status is the tool's. */
static _Noreturn void run_last(const Words* command) {
  show(command);
  execvp(command->v[0], command->v);
  Text said = {0};
  int status = start_failed(command->v[0], errno, &said);
  write_all(2, said.s, said.n);
  exit(status);
}

/* SIGTERM, SIGINT and SIGHUP that reach the tool while it waits for a
 * program are passed on to it; the last one is kept in received. */
static volatile sig_atomic_t child = 0;
static volatile sig_atomic_t received = 0;
/* The signal that ended the last program waited for, or 0. */
static int ended_by = 0;

static void pass_on(int signal_number) {
  received = signal_number;
  if (child > 0) kill((pid_t)child, signal_number);
}

/* A signal that was ignored when the tool started stays ignored. */
static void pass_signals_on(void) {
  static const int passed[] = {SIGTERM, SIGINT, SIGHUP};
  for (size_t i = 0; i < sizeof passed / sizeof *passed; ++i) {
    struct sigaction action;
    if (sigaction(passed[i], NULL, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    memset(&action, 0, sizeof action);
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    sigaction(passed[i], &action, NULL);
  }
}

/* Starts the command, its standard error on errors_fd unless that is -1;
 * 0 or the error. */
static int start(const Words* command, int errors_fd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (errors_fd >= 0) posix_spawn_file_actions_adddup2(&actions, errors_fd, 2);
  int error = posix_spawnp(pid, command->v[0], &actions, NULL, command->v, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) {
    child = *pid;
    if (received) kill(*pid, received);
  }
  return error;
}

/* The program's end as the tool's status: its exit status, or 128 + the
 * signal that ended it, as a shell gives it, with a line in said unless the
 * tool passed that signal on. */
static int wait_for(pid_t pid, const char* program, Text* said) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  child = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  int signal_number = WTERMSIG(status);
  ended_by = signal_number;
  if (signal_number != received) {
    char number[16];
    snprintf(number, sizeof number, "%d", signal_number);
    text_adds(said, join(tool, ": ", program, " killed by signal ", number, "\n", NULL));
  }
  return 128 + signal_number;
}

/* Ends the tool with status; when the program was ended by a signal that
 * the tool passed on, the tool ends by it too, as the program did. */
static _Noreturn void finish(int status) {
  if (ended_by != 0 && ended_by == received) {
    signal(received, SIG_DFL);
    raise(received);
  }
  exit(status);
}

/* Reads what the program writes to fd until it ends: until the end of the
 * file, or, where the kernel can say when the program ended, until then,
 * so that a server it left behind with the same standard error does not
 * hold the tool. */
static void read_until_end(int fd, pid_t pid, Text* said) {
  int ended = -1;
#ifdef SYS_pidfd_open
  ended = (int)syscall(SYS_pidfd_open, pid, 0);
#else
  (void)pid;
#endif
  char buffer[65536];
  for (;;) {
    struct pollfd polls[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(polls, ended >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polls[0].revents) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text_add(said, buffer, (size_t)n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (polls[1].revents) {
      fcntl(fd, F_SETFL, O_NONBLOCK);
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text_add(said, buffer, (size_t)n);
      break;
    }
  }
  if (ended >= 0) close(ended);
}

/* Runs the command with its standard error read into said; its status as
 * wait_for gives it. */
static int run_reading(const Words* command, Text* said) {
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) refuse(join("cannot make a pipe: ", strerror(errno), NULL));
  pid_t pid;
  int error = start(command, errors[1], &pid);
  close(errors[1]);
  if (error != 0) {
    close(errors[0]);
    return start_failed(command->v[0], error, said);
  }
  read_until_end(errors[0], pid, said);
  close(errors[0]);
  return wait_for(pid, command->v[0], said);
}

static Text read_from(int fd, off_t offset) {
  Text text = {0};
  text_adds(&text, "");
  char buffer[65536];
  ssize_t n;
  while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0) {
    text_add(&text, buffer, (size_t)n);
    offset += n;
  }
  return text;
}

/* Whether txmake asked the tools for colour (CLICOLOR_FORCE, unless
 * NO_COLOR): gcc then colours its diagnostics although they go to a file. */
static bool colour_asked(void) {
  const char* force = env("CLICOLOR_FORCE");
  return force[0] && !same(force, "0") && !env("NO_COLOR")[0];
}

/* The error file's text without its colour codes, ending in one line feed. */
static Text plain(const Text* text) {
  Text out = {0};
  text_adds(&out, "");
  for (size_t i = 0; i < text->n; ++i) {
    if (text->s[i] == '\033' && i + 1 < text->n && text->s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text->n && ((text->s[j] >= '0' && text->s[j] <= '9') || text->s[j] == ';')) ++j;
      if (j < text->n && isalpha((unsigned char)text->s[j])) {
        i = j;
        continue;
      }
    }
    text_addc(&out, text->s[i]);
  }
  while (out.n > 0 && out.s[out.n - 1] == '\n') out.s[--out.n] = '\0';
  text_addc(&out, '\n');
  return out;
}

/* Whether standard output and standard error are one file (txmake -d on a
 * terminal): then what goes to standard error is on standard output already. */
static bool one_output(void) {
  struct stat out, err;
  return fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

/* The error file: what the compilers said in this run, and whether it
 * could be written. */
typedef struct {
  const char* name;
  int fd;
  Text said;
  bool failed;
} ErrorFile;

/* ADDED, just said, into the error file: appended, or, when colour was
 * asked for, the whole text again without its colour codes. A write that
 * fails is said once, on standard error and in the log. */
static void keep(ErrorFile* errors, const Text* added, Text* log) {
  if (added->n == 0 || errors->failed) return;
  bool written;
  if (colour_asked()) {
    Text text = plain(&errors->said);
    written = ftruncate(errors->fd, 0) == 0 && lseek(errors->fd, 0, SEEK_SET) == 0 &&
              write_all(errors->fd, text.s, text.n);
  } else {
    written = write_all(errors->fd, added->s, added->n);
  }
  if (written) return;
  errors->failed = true;
  char* line = join(tool, ": cannot write ", errors->name, ": ", strerror(errno),
                    ": what the compiler said is above, not in it\n", NULL);
  write_all(2, line, strlen(line));
  text_adds(log, line);
}

/* One step of a translation: shows and runs it. What the compiler says on
 * standard error goes to standard error, which txmake leaves on the console,
 * and into the error file. When the step fails, or the error file cannot
 * be written, all of it goes to standard output too (txmake's log), and the
 * tool ends with status 1, or 128 + the signal that ended the compiler. */
static void step(const Words* command, ErrorFile* errors) {
  show(command);
  Text added = {0};
  text_adds(&added, "");
  int status = run_reading(command, &added);
  write_all(2, added.s, added.n);
  text_add(&errors->said, added.s, added.n);
  Text failure = {0};
  text_adds(&failure, "");
  keep(errors, &added, &failure);
  if (status == 0 && !errors->failed) return;
  if (!one_output()) {
    Text text = errors->said;
    if (text.n > 0 && colour_asked()) text = plain(&errors->said);
    write_all(1, text.s, text.n);
    write_all(1, failure.s, failure.n);
  }
  finish(ended_by ? 128 + ended_by : 1);
}

/* The 60 s bound on distcc's I/O, unless the user has set one; distcc may be
 * reached through a cache (CCACHE_PREFIX=distcc), so it is set whatever the
 * compiler command holds. A distcc server that hangs (a machine gone without
 * a reset, a stopped distccd) would otherwise hold every compile sent to it
 * for distcc's 300 s before distcc moves it elsewhere. */
static void bound_distcc(void) {
  if (!env("DISTCC_IO_TIMEOUT")[0]) setenv("DISTCC_IO_TIMEOUT", "60", 1);
}

static void add_depfile(Words* command, const Names* names) {
  if (!names->depfile) return;
  add(command, "-MMD");
  add(command, "-MF");
  add(command, names->depfile);
  add(command, "-MT");
  add(command, names->object);
}

static void add_compile(Words* command, const char* object, const char* file) {
  add(command, "-c");
  add(command, "-o");
  add(command, object);
  add(command, file);
}

static void txcc(int argc, char** argv, bool printing) {
  Words options = {0};
  const char* source = take_arguments(argc, argv, txcc_option, &options);
  Names names = names_of(source, true);
  if (same(names.assembler, source)) usage(join(source, " would be its own assembler file: give it to txasm", NULL));
  Words cc = compiler_command("TXCC_CC");
  need_programs("TXCC_CC", &cc);
  bool two_steps = env("TXCC_ASM")[0] != '\0';
  Words as = compiler_command("TXASM_CC");
  if (two_steps) need_programs("TXASM_CC", &as);
  const char* file = as_file(source);
  Words command = copy_words(&cc);
  add_all(&command, &options);
  Words printed = copy_words(&command);
  add_compile(&printed, names.object, file);
  print_command(printing, &printed);
  if (colour_asked()) add(&command, "-fdiagnostics-color=always");
  bound_distcc();
  note_unset_names();

  ErrorFile errors = {names.errors, open(names.errors, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), {0}, false};
  if (errors.fd < 0) refuse(join("cannot write ", names.errors, ": ", strerror(errno), NULL));
  text_adds(&errors.said, "");
  pass_signals_on();
  /* The compiler writes the dependency file while it preprocesses (locally,
   * also under distcc), naming the object as the target. */
  if (!two_steps) {
    add_depfile(&command, &names);
    add_compile(&command, names.object, file);
    step(&command, &errors);
    return;
  }
  add(&command, "-S");
  add_depfile(&command, &names);
  add(&command, "-o");
  add(&command, names.assembler);
  add(&command, file);
  step(&command, &errors);
  Words assemble = copy_words(&as);
  add_compile(&assemble, names.object, as_file(names.assembler));
  step(&assemble, &errors);
}

static void txasm(int argc, char** argv, bool printing) {
  Words options = {0};
  const char* source = take_arguments(argc, argv, txasm_option, &options);
  Words as = compiler_command("TXASM_CC");
  need_programs("TXASM_CC", &as);
  Names names = names_of(source, false);
  const char* file = as_file(source);
  Words command = copy_words(&as);
  add(&command, "-x");
  add(&command, "assembler-with-cpp");
  add_all(&command, &options);
  Words printed = copy_words(&command);
  add_compile(&printed, names.object, file);
  print_command(printing, &printed);
  bound_distcc();
  note_unset_names();
  /* The dependency file lists the source and what it #includes. */
  add_depfile(&command, &names);
  add_compile(&command, names.object, file);
  run_last(&command);
}

/* A link option whose value is the word after it (-z noexecstack, -^t
 * script.ld, -^l dir, -l name, -xlinker --export-dynamic); ^ marks
 * resolved, -xlinker is gcc's -Xlinker. */
static const char* value_option(const char* word) {
  static const char* const options[] = {"-z", "-T", "-L", "-l", "-u", "-e", "-Xlinker"};
  const char* option = same(word, "-xlinker") ? "-Xlinker" : marks(word);
  for (size_t i = 0; i < sizeof options / sizeof *options; ++i)
    if (same(option, options[i])) return options[i];
  return NULL;
}

static bool takes_value(const char* word) { return value_option(word) != NULL; }

typedef struct {
  Words options, objects, libraries;
  const char* output;
} LinkFile;

/* The linker's arguments as txmake writes them:
 *   [options] objects... [-l libraries...] -o output */
static LinkFile read_link_file(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say(join("cannot read ", name, NULL));
    exit(1);
  }
  Text text = read_from(fd, 0);
  close(fd);
  Words words = split(text.s);
  LinkFile link = {0};
  enum { objects, libraries, output, done } part = objects;
  for (size_t i = 0; i < words.n; ++i) {
    const char* word = words.v[i];
    if (part == objects && link.objects.n == 0 && takes_value(word)) {
      /* Before the objects, -l is an option with its value (-l m), not
       * the start of the libraries. */
      if (i + 1 == words.n || same(words.v[i + 1], "-o")) usage(join("option ", word, " without its value", NULL));
      add(&link.options, word);
      add(&link.options, words.v[++i]);
    } else if (part == objects && same(word, "-l")) {
      part = libraries;
    } else if ((part == objects || part == libraries) && same(word, "-o")) {
      part = output;
    } else if (part == objects && word[0] == '-') {
      if (link.objects.n > 0) usage(join("option ", word, " after the objects", NULL));
      add(&link.options, word);
    } else if (part == libraries && (has_value(word, "-l") || has_value(word, "-^l"))) {
      add(&link.libraries, marks(word));
    } else if (part == libraries && word[0] == '-') {
      usage(join("unknown option ", word, NULL));
    } else if (part == objects) {
      add(&link.objects, word);
    } else if (part == libraries) {
      add(&link.libraries, marks(word));
    } else if (part == output) {
      link.output = word;
      part = done;
    } else {
      usage(join("unexpected ", word, " after the output name", NULL));
    }
  }
  if (!link.output) usage(join("no output name after -o in ", name, NULL));
  if (link.objects.n == 0) usage(join("no object files in ", name, NULL));
  return link;
}

/* Whether the command, with the environment, would not fit the space the
 * kernel gives a program's arguments: a quarter of the stack's limit, at
 * most 6 MiB and at least 128 KiB. Half of that is the bound here, which
 * leaves the compiler room for the options it adds when it runs the
 * linker. */
static bool too_long(const Words* command) {
  size_t size = 0;
  for (size_t i = 0; i < command->n; ++i) size += strlen(command->v[i]) + 1 + sizeof(char*);
  for (char** variable = environ; *variable; ++variable) size += strlen(*variable) + 1 + sizeof(char*);
  struct rlimit stack;
  size_t space = (size_t)6 << 20;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur / 4 < space)
    space = (size_t)(stack.rlim_cur / 4);
  if (space < ((size_t)128 << 10)) space = (size_t)128 << 10;
  return size > space / 2;
}

/* Links with the arguments after the compiler's own words in a response
 * file (@file, which gcc and clang read), quoted as they read it: a
 * backslash before each blank, quote and backslash. The file lies in
 * TMPDIR (else /tmp) and is deleted when the compiler ends. */
static _Noreturn void link_through_response_file(const Words* command, size_t compiler_words) {
  const char* folder = env("TMPDIR")[0] ? env("TMPDIR") : "/tmp";
  char* name = join(folder, "/txlink-XXXXXX", NULL);
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) refuse(join("cannot write a response file in ", folder, ": ", strerror(errno), NULL));
  Text text = {0};
  text_adds(&text, "");
  for (size_t i = compiler_words; i < command->n; ++i) {
    const char* word = command->v[i];
    if (!*word) text_adds(&text, "''");
    for (const char* p = word; *p; ++p) {
      if (is_blank(*p) || *p == '\'' || *p == '"' || *p == '\\' || *p == '\r' || *p == '\f' || *p == '\v')
        text_addc(&text, '\\');
      text_addc(&text, *p);
    }
    text_addc(&text, '\n');
  }
  if (!write_all(fd, text.s, text.n) || close(fd) != 0) {
    char* message = join("cannot write the response file ", name, ": ", strerror(errno), NULL);
    unlink(name);
    say(message);
    exit(1);
  }
  Words short_command = {0};
  for (size_t i = 0; i < compiler_words; ++i) add(&short_command, command->v[i]);
  add(&short_command, join("@", name, NULL));
  show(&short_command);
  pass_signals_on();
  pid_t pid;
  Text said = {0};
  text_adds(&said, "");
  int error = start(&short_command, -1, &pid);
  int status = error != 0 ? start_failed(short_command.v[0], error, &said) : wait_for(pid, short_command.v[0], &said);
  unlink(name);
  write_all(2, said.s, said.n);
  finish(status);
}

static void txlink(int argc, char** argv, bool printing) {
  if (argc != 2 || !same(argv[0], "-f")) usage("expected -f FILE");
  LinkFile link = read_link_file(argv[1]);
  Words options = {0};
  bool map = false;
  static const char* const as_they_are[] = {"-static", "-s", "-pthread", "-rdynamic", "-pie", "-no-pie", "-shared"};
  for (size_t i = 0; i < link.options.n; ++i) {
    const char* option = link.options.v[i];
    bool known = false;
    for (size_t k = 0; k < sizeof as_they_are / sizeof *as_they_are; ++k) known = known || same(option, as_they_are[k]);
    if (takes_value(option)) {
      add(&options, value_option(option));
      add(&options, marks(link.options.v[++i]));
    } else if (same(option, "-m")) {
      map = true;
    } else if (known) {
      add(&options, option);
    } else if (has_value(option, "-wl,")) {
      add(&options, join("-Wl,", marks(option + 4), NULL));
    } else if (has_value(option, "-f") || has_value(option, "-l") || strchr(option, '^')) {
      add(&options, marks(option));
    } else {
      add(&options, option);
      unknown_option(option);
    }
  }
  Words command = compiler_command("TXLINK_CC");
  need_programs("TXLINK_CC", &command);
  size_t compiler_words = command.n;
  if (printing) usage("--print-command: txlink of this toolchain has no command to print");
  /* gcc splits -Wl, at its commas, so a name with a comma goes by -Xlinker. */
  if (map && strchr(link.output, ',')) {
    add(&command, "-Xlinker");
    add(&command, join("-Map=", link.output, ".map", NULL));
  } else if (map) {
    add(&command, join("-Wl,-Map=", link.output, ".map", NULL));
  }
  add_all(&command, &options);
  add(&command, "-o");
  add(&command, link.output);
  add_all(&command, &link.objects);
  for (size_t i = 0; i < link.libraries.n; ++i) {
    const char* library = link.libraries.v[i];
    add(&command, library[0] == '-' || strpbrk(library, "/.") ? library : join("-l", library, NULL));
  }
  if (!too_long(&command)) run_last(&command);
  link_through_response_file(&command, compiler_words);
}

int main(int argc, char** argv) {
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable(); /* memory is never given back (see above) */
#endif
  /* A closed standard descriptor would be the next file opened: the error
   * file would get the command line, or the diagnostics twice. */
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) break;
  }
  --argc;
  ++argv;
  bool printing = argc > 0 && same(argv[0], "--print-command");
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
