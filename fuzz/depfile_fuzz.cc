// Feeds arbitrary bytes to the dependency-file parser. Checks that every
// name it returns is non-empty and holds no line end or NUL, that the rules
// cover the names in order, that choosing the prerequisites of any object
// stays inside the file, and that every name written back with the escapes
// parses to the same name. Touches no file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deps/depfile.h"
#include "depfile_writer.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Depfile file;
  DepfileStatus status = parse_depfile(file, input);
  check(status == DepfileStatus::ok || status == DepfileStatus::empty || status == DepfileStatus::malformed);
  check((status == DepfileStatus::ok) == !file.rules.empty());
  if (status != DepfileStatus::ok) {
    check(file.names.empty());
    return 0;
  }

  size_t next = 0;
  for (const DepfileRule& rule : file.rules) {
    check(rule.first_target == next && rule.first_target < rule.first_prerequisite && rule.first_prerequisite <= rule.end);
    next = rule.end;
  }
  check(next == file.names.size());
  const char* text_begin = file.buffer.data();
  const char* text_end = text_begin + file.length;
  for (std::string_view name : file.names) {
    check(!name.empty());
    check(name.data() >= text_begin && name.data() + name.size() <= text_end && name.data()[name.size()] == '\0');
    for (char c : name) check(c != '\n' && c != '\r' && c != '\0');
  }

  // Every target's prerequisites, and those of an object that no rule names.
  std::vector<std::string_view> prerequisites;
  prerequisites_for(file, "\n", prerequisites);
  check(prerequisites.size() == file.rules.front().end - file.rules.front().first_prerequisite);
  for (size_t i = 0; i < file.rules.front().first_prerequisite; ++i) {
    prerequisites_for(file, file.names[i], prerequisites);
    for (std::string_view name : prerequisites) check(!name.empty());
  }

  // Written back as the prerequisites of one rule, every name parses to itself.
  std::string written = "t: ";
  for (std::string_view name : file.names) {
    append_escaped(written, name);
    written.push_back(' ');
  }
  written.push_back('\n');
  Depfile again;
  check(parse_depfile(again, written) == DepfileStatus::ok);
  prerequisites_for(again, "t", prerequisites);
  check(prerequisites.size() == file.names.size());
  for (size_t i = 0; i < prerequisites.size(); ++i) check(prerequisites[i] == file.names[i]);
  return 0;
}
