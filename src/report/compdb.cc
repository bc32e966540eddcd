/*
 * Builds the JSON text of a compilation database from the build's source lists, and splits a
 * command line into words as the shell would. For each source found on disk the database takes the
 * same command string for "command" and, through shell_words, for "arguments". The splitter gives
 * up as soon as it meets something that only a running shell could resolve, and the object then
 * simply lacks its "arguments".
 */
#include "report/compdb.h"

#include "plan/derived_names.h"
#include "plan/plan.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// A word in the place of a command name that makes the line more than a
// simple command: a reserved word, or an assignment.
bool starts_specially(std::string_view command) {
  size_t start = command.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  std::string_view rest = command.substr(start);
  std::string_view first = rest.substr(0, rest.find_first_of(" \t"));
  static constexpr std::string_view reserved[] = {"!",  "{",    "}",    "case", "do",    "done", "elif", "else",
                                                  "esac", "fi", "for", "if",   "in",    "then", "until", "while"};
  // Compared as written, quotes included, so a quoted 'if' is an ordinary command name.
  for (std::string_view word : reserved) {
    if (first == word) return true;
  }
  size_t name_end = 0;
  // A digit counts only after the first character: x1=2 is an assignment, 1x=2 is not.
  while (name_end < rest.size() && (rest[name_end] == '_' || (rest[name_end] >= 'a' && rest[name_end] <= 'z') ||
                                    (rest[name_end] >= 'A' && rest[name_end] <= 'Z') ||
                                    (name_end > 0 && rest[name_end] >= '0' && rest[name_end] <= '9'))) {
    ++name_end;
  }
  return name_end > 0 && name_end < rest.size() && rest[name_end] == '=';
}

}  // namespace

// On false, words may hold those split off before the refusal, so they are of use only on true.
bool shell_words(std::string_view command, std::vector<std::string>& words) {
  words.clear();
  if (starts_specially(command)) return false;
  std::string word;
  bool in_word = false;
  size_t i = 0;
  const size_t size = command.size();
  while (i < size) {
    char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    // Special only where a word begins: a#b and x~ are plain words.
    if (!in_word && (c == '#' || c == '~')) return false;  // a comment, a home folder
    // Each case adds one piece to the current word, so adjacent pieces join: 'it'\''s.c' becomes
    // it's.c.
    switch (c) {
      case '\'': {
        size_t end = command.find('\'', i + 1);
        if (end == std::string_view::npos) return false;
        word.append(command.substr(i + 1, end - i - 1));
        i = end + 1;
        break;
      }
      case '"':
        for (++i;; ++i) {
          if (i >= size) return false;
          char d = command[i];
          if (d == '"') break;
          if (d == '$' || d == '`') return false;
          if (d == '\\' && i + 1 < size) {
            char next = command[i + 1];
            if (next == '$' || next == '`' || next == '"' || next == '\\') {
              word.push_back(next);
              ++i;
              continue;
            }
            if (next == '\n') {  // a continued line: both go
              // This step and the loop's own ++i pass both the backslash and the line feed.
              ++i;
              continue;
            }
          }
          // A backslash before any other character is kept, so "\x" stays two characters.
          word.push_back(d);
        }
        ++i;
        break;
      case '\\':
        if (i + 1 >= size) return false;
        if (command[i + 1] == '\n') {
          i += 2;
          // Skips the in_word below, so a, backslash, line feed, b gives ab, and between blanks no
          // empty word arises.
          continue;  // a continued line: no word begins
        }
        word.push_back(command[i + 1]);
        i += 2;
        break;
      case ';': case '|': case '&': case '<': case '>': case '(': case ')':
      case '$': case '`': case '*': case '?': case '[': case '\n':
        return false;
      default:
        word.push_back(c);
        ++i;
    }
    // Set even when the quotes held nothing, which makes '' an empty word instead of none.
    in_word = true;
  }
  if (in_word) words.push_back(word);
  return true;
}

std::string compilation_database(Disk& disk, const BuildDescription& build, std::string_view directory) {
  const PhaseKind* kinds[] = {&compile_kind, &assemble_kind};
  std::string out = "[\n";
  std::string line, object;
  std::vector<std::string> words;
  bool any = false;
  for (const PhaseKind* kind : kinds) {
    const EntryList& sources = build.list(kind->sources);
    // Only the first options entry reaches the command; later ones are ignored.
    std::string_view options = first_entry(build.list(kind->options));
    for (size_t i = 0; i < sources.size(); ++i) {
      if (!disk.probe(sources.c_str(i)).exists) continue;
      std::string_view source = sources[i];
      line = tool_command(kind->tool, options, source);
      derived_name_into(object, source, "o");
      // The comma is written once a further object is certain, so skipped sources leave none
      // dangling.
      if (any) out.append(",\n");
      any = true;
      out.append("{\"directory\": ");
      append_json_string(out, directory);
      out.append(", \"file\": ");
      append_json_string(out, source);
      out.append(", \"output\": ");
      append_json_string(out, object);
      out.append(", \"command\": ");
      append_json_string(out, line);
      if (shell_words(line, words)) {
        out.append(", \"arguments\": [");
        for (size_t w = 0; w < words.size(); ++w) {
          if (w > 0) out.append(", ");
          append_json_string(out, words[w]);
        }
        out.push_back(']');
      }
      out.push_back('}');
    }
  }
  out.append(any ? "\n]\n" : "]\n");
  return out;
}
