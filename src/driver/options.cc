/*
 * Turns the arguments into a CommandLine in one pass and builds the texts that tell a user about
 * the options. One constant table serves both: the parser finds an entry and calls its apply
 * function, which writes into the CommandLine, while the usage, the help and the search for a near
 * match walk the same entries. An argument that matches nothing is gathered in unknown and the
 * parse goes on; nothing here prints or ends the run. A job count is resolved during the parse,
 * against a ceiling drawn from the open-file limit.
 */
#include "driver/options.h"

#include <sys/resource.h>

#include <algorithm>

#include "process/processors.h"
#include "status/edit_distance.h"

namespace {

using Takes = Option::Takes;

void set_request(CommandLine& line, InfoRequest request) {
  // A later request changes nothing: "--version --help" stays version.
  if (line.request == InfoRequest::none) line.request = request;
}

void set_jobs(CommandLine& line, std::string_view digits) {
  RunOptions& options = line.options;
  options.jobs = job_count(digits);
  options.jobs_given = true;
  // True only when a number was really asked for: "-j8" sets it, while "-j" and "-j0" leave it
  // false although jobs then holds the processor count.
  options.jobs_number = !digits.empty() && digits[0] >= '0' && digits[0] <= '9' && options.jobs > 0 && digits != "0";
}

// The last --trace decides.
void set_trace(CommandLine& line, std::string_view file) {
  // All three fields are rewritten each time, so "--trace a --trace=" ends with the trace off and
  // the name marked missing.
  line.options.trace = !file.empty();
  line.options.trace_file = file;
  line.trace_name_missing = file.empty();
}

// The usage lines first, in the order the usage gives them; then the lines
// of --help alone.
constexpr Option options[] = {
    {"-a", Takes::nothing, "-a", "assemble file(s)", true, [](CommandLine& l, std::string_view) { l.options.assemble = true; }},
    {"-c", Takes::nothing, "-c", "compile file(s)", true, [](CommandLine& l, std::string_view) { l.options.compile = true; }},
    {"-d", Takes::nothing, "-d", "display compilation", true, [](CommandLine& l, std::string_view) { l.options.display = true; }},
    {"-f", Takes::nothing, "-f", "force compilation", true, [](CommandLine& l, std::string_view) { l.options.force = true; }},
    {"-i", Takes::nothing, "-i", "ignore compilation errors", true,
     [](CommandLine& l, std::string_view) { l.options.ignore_errors = true; }},
    {"-k", Takes::nothing, "-k", "keep compiler-assembled file(s)", true,
     [](CommandLine& l, std::string_view) { l.options.keep = true; }},
    {"-l", Takes::nothing, "-l", "link object file(s)", true, [](CommandLine& l, std::string_view) { l.options.link = true; }},
    {"-j", Takes::rest, "-jN", "run up to N tools at once (-j: as many as there are processors)", false, set_jobs},
    {"-n", Takes::nothing, "-n", "print the commands that would run, and run nothing", false,
     [](CommandLine& l, std::string_view) { l.options.dry_run = true; }},
    {"--explain", Takes::nothing, "--explain", "say on standard error why each source is rebuilt", false,
     [](CommandLine& l, std::string_view) { l.options.explain = true; }},
    {"--compdb", Takes::nothing, "--compdb", "print the compilation database (compile_commands.json), run nothing", false,
     [](CommandLine& l, std::string_view) { set_request(l, InfoRequest::compdb); }},
    {"--trace", Takes::file, "--trace FILE", "write a trace of the run (Chrome trace-event JSON)", false, set_trace},
    {"--watch", Takes::nothing, "--watch", "build, then build again whenever a file the build read changes", false,
     [](CommandLine& l, std::string_view) { l.watch = true; }},
    {"--clean", Takes::nothing, "--clean", "remove the files a build writes (-n: list them)", false,
     [](CommandLine& l, std::string_view) { l.options.clean = true; }},
    {"--help", Takes::nothing, "--help", "this text", false,
     [](CommandLine& l, std::string_view) { set_request(l, InfoRequest::help); }},
    {"--version", Takes::nothing, "--version", "the banner alone", false,
     [](CommandLine& l, std::string_view) { set_request(l, InfoRequest::version); }},
};

bool is_long(std::string_view name) { return name.starts_with("--"); }

const Option* short_option(char letter) {
  for (const Option& option : options) {
    // Long names must be skipped first, since their second character is a dash and would match the
    // letter '-'.
    if (!is_long(option.name) && option.name[1] == letter) return &option;
  }
  return nullptr;
}

void add_unknown(CommandLine& line, std::string_view argument) {
  // A linear search keeps the order of first appearance, which a set would lose.
  if (std::find(line.unknown.begin(), line.unknown.end(), argument) == line.unknown.end()) {
    line.unknown.emplace_back(argument);
  }
}

}  // namespace

namespace {

bool all_digits(std::string_view text) {
  // Empty text is refused explicitly, because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Makefile and command entries are the argv pointers themselves, so argv must outlive the result.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // After --watch, "--" begins the command to run after each build.
    if (line.watch && argument == "--") {
      // Everything after "--" belongs to the command, even words that look like options. Without
      // an earlier --watch, "--" falls through to the long options and ends as unknown.
      line.command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (!argument.starts_with('-')) {
      line.makefiles.push_back(argv[i]);
      continue;
    }
    // -h alone is --help (-help stays a misspelt --help). -j and --jobs
    // alone take the next argument as the count when it is all digits, as
    // make does: "-j 8" runs eight at once, "-j all" is -j and the makefile
    // "all". --jobs=N is -jN.
    if (argument == "-h") {
      set_request(line, InfoRequest::help);
      continue;
    }
    if (argument == "-j" || argument == "--jobs") {
      // The index moves only when the next argument is taken as the count; otherwise that argument
      // gets its own turn in the loop.
      std::string_view count = i + 1 < argc && all_digits(argv[i + 1]) ? std::string_view(argv[++i]) : "";
      set_jobs(line, count);
      continue;
    }
    if (argument.starts_with("--jobs=")) {
      set_jobs(line, argument.substr(7));
      continue;
    }
    if (!is_long(argument)) {
      // A lone "-" has no letter to look up and counts as unknown.
      const Option* option = argument.size() > 1 ? short_option(argument[1]) : nullptr;
      if (option) {
        // The rest after the letter matters only to -j: "-j8" passes "8", but "-cl" is just -c, as
        // the entries that take nothing ignore the value.
        option->apply(line, argument.substr(2));
      } else {
        add_unknown(line, argument);
      }
      continue;
    }
    const Option* found = nullptr;
    std::string_view value;
    for (const Option& option : options) {
      if (!is_long(option.name)) continue;
      if (argument == option.name) {
        found = &option;
        // --trace takes the next argument, whatever it is.
        if (option.takes == Takes::file && i + 1 < argc) value = argv[++i];
        break;
      }
      // Reading the character after the name is in range: an argument equal to the name was
      // handled above, so this one is longer. "--tracer" fails the '=' test and becomes unknown.
      if (option.takes == Takes::file && argument.starts_with(option.name) && argument[option.name.size()] == '=') {
        found = &option;
        value = argument.substr(option.name.size() + 1);
        break;
      }
    }
    if (found) {
      found->apply(line, value);
    } else {
      add_unknown(line, argument);
    }
  }
  return line;
}

namespace {

void append_line(std::string& text, std::string_view head, const Option& option) {
  text.append(head);
  text.append(option.shown);
  size_t column = is_long(option.name) ? 13 : 6;
  // Pads the shown form to its column, with at least one space: "-jN" gets 3 spaces to reach 6,
  // "--trace FILE" gets 1 to reach 13.
  text.append(option.shown.size() < column ? column - option.shown.size() : 1, ' ');
  text.append(option.text);
  text.push_back('\n');
}

}  // namespace

std::string usage_text(std::string_view program) {
  std::string text = "Usage  : ";
  text.append(program);
  text.append(" [ -options ] makefile\n");
  text.append("Options: none  compile, assemble & link file(s)\n");
  for (const Option& option : options) {
    if (option.in_usage) append_line(text, "         ", option);
  }
  return text;
}

std::string help_text(std::string_view program) {
  std::string text = usage_text(program);
  bool first = true;
  for (const Option& option : options) {
    if (option.in_usage) continue;
    // Only the first line carries the heading; the others get blanks of the same width so that the
    // options line up.
    append_line(text, first ? "More   : " : "         ", option);
    first = false;
  }
  return text;
}

// The result points into the constant option table, so it stays valid after the argument is gone.
std::string_view nearest_option(std::string_view unknown) {
  if (unknown.size() >= 2 && !is_long(unknown)) {
    // -C for -c: the letter in the other case.
    char letter = unknown[1];
    char other = letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
    if (const Option* option = short_option(other)) return option->name;
    // Two characters hold too little to compare with long names. Something longer such as "-help"
    // goes on and finds "--help".
    if (unknown.size() == 2) return {};
  }
  // A long option: the part before '=' counts; one dash is one edit away.
  std::string_view name = unknown.substr(0, std::min(unknown.find('='), unknown.size()));
  std::string_view best;
  size_t best_distance = 0;
  for (const Option& option : options) {
    if (!is_long(option.name)) continue;
    size_t distance = edit_distance(name, option.name);
    // Names with six or more letters after the dashes allow two edits, shorter ones one:
    // "--version" allows 2, "--help" 1.
    size_t allowed = option.name.size() - 2 >= 6 ? 2 : 1;
    // The strict comparison lets the earlier table entry win a tie; the empty test admits the
    // first candidate, since best_distance starts at 0.
    if (distance <= allowed && (best.empty() || distance < best_distance)) {
      best = option.name;
      best_distance = distance;
    }
  }
  return best;
}

std::string unknown_option_warning(const Console& console, std::string_view unknown) {
  std::string text = "txmake: warning: unknown option " + echoed(console, unknown) + " ignored";
  std::string_view nearest = nearest_option(unknown);
  if (!nearest.empty()) {
    text.append("; did you mean ");
    text.append(nearest);
    text.push_back('?');
  }
  text.push_back('\n');
  return text;
}

// Each tool run of the parallel mode holds two pipes: the count stays within
// what txmake may open.
int job_ceiling() {
  struct rlimit files = {};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 4096;
  // Sets 16 descriptors aside and halves the rest: a limit of 1024 gives 504. A limit below 18
  // would give 0 or less and is raised to 1.
  long limit = (static_cast<long>(files.rlim_cur) - 16) / 2;
  return limit < 1 ? 1 : limit > 4096 ? 4096 : static_cast<int>(limit);
}

int job_count(std::string_view digits) {
  long count = 0;
  int limit = job_ceiling();
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
    // Cutting at every digit keeps the product small, so no length of input overflows. With a
    // limit of 504, "1000" goes 1, 10, 100, 504.
    if (count > limit) count = limit;
  }
  if (count == 0) count = static_cast<long>(usable_processors());
  // The processor count has not passed through the loop, so it needs this cut too.
  return count > limit ? limit : static_cast<int>(count);
}
