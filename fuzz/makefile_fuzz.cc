// Feeds arbitrary bytes to the makefile reader, as one to four makefiles read
// into the same build description, then forms every name and text that a run
// would build from what was read: derived names, clean-up names, tool command
// lines and the linker file. No tool runs and no file is touched.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "makefile/makefile_messages.h"
#include "makefile/reader.h"
#include "phases/link_phase.h"
#include "phases/run_state.h"
#include "plan/derived_names.h"
#include "plan/plan.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the reader promises of every entry it stores: at most a piece of a
// line, but for the first entry of an option block, which is its line
// whole; capitals only where a '^' marked them, in the blocks of file names.
void check_entry(std::string_view entry, BlockKind kind, size_t position) {
  bool options = kind == kind_global_compile || kind == kind_global_assemble || kind == kind_global_link;
  bool files = kind == kind_compile || kind == kind_assemble || kind == kind_link || kind == kind_output;
  check(!entry.empty());
  check(entry.size() <= line_piece_length || (options && position == 0));
  // A blank may lead an entry only after a '[' that no ']' closed: "[ a" gives " a".
  for (char c : entry) {
    check(c != '\0' && c != '\n' && c != '\r' && c != '[' && c != ']' && c != ';');
    check(!(c >= 'A' && c <= 'Z') || files);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t files = input.empty() ? 1 : static_cast<uint8_t>(input[0]) % 4 + 1;
  if (!input.empty()) input.remove_prefix(1);

  RunState state;
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
  size_t part = input.size() / files;
  MakefileMessages found;
  for (size_t i = 0; i < files; ++i) {
    read_makefile_text(state.build, found, input.substr(i * part, i + 1 == files ? std::string_view::npos : part));
  }
  // Errors set the run's failure; warnings and notes do not.
  bool errors = false;
  for (const MakefileMessage& message : found) {
    errors |= message.kind == MakefileMessage::Kind::block_not_valid ||
              message.kind == MakefileMessage::Kind::outside_block;
  }
  report_makefile_messages(state.messages, state.build, found);
  check(state.messages.run_failed == errors);
  check(state.build.current_kind >= 0 && state.build.current_kind < block_kind_count);
  check(state.build.list(kind_null).empty());

  const BuildDescription& build = state.build;
  for (BlockKind kind = 1; kind < block_kind_count; ++kind) {
    for (size_t i = 0; i < build.list(kind).size(); ++i) check_entry(build.list(kind)[i], kind, i);
  }
  for (BlockKind kind : {kind_compile, kind_assemble}) {
    const EntryList& sources = build.list(kind);
    std::string_view options = first_entry(build.list(kind == kind_compile ? kind_global_compile : kind_global_assemble));
    for (size_t i = 0; i < sources.size(); ++i) {
      // The object is the source up to and with its first dot past the
      // leading "./" and "../" parts, then "o".
      std::string object = derived_name(sources[i], "o");
      std::string_view stem = std::string_view(object).substr(0, object.size() - 1);
      std::string_view base = derived_stem(sources[i]);
      check(object.ends_with(".o") && stem.size() == base.size() + 1 && stem.starts_with(base));
      check(sources[i].starts_with(base));
      if (base.size() < sources[i].size()) check(sources[i][base.size()] == '.');
      std::string_view rest = base;
      while (rest.starts_with("./") || rest.starts_with("../")) {
        rest.remove_prefix(rest.find('/'));
        while (rest.starts_with("/")) rest.remove_prefix(1);
      }
      check(rest.find('.') == std::string_view::npos);
      check(derived_name(sources[i], "err") == std::string(stem) + "err");
      std::string line = tool_command(kind == kind_compile ? "txcc" : "txasm", options, sources[i]);
      check(line.ends_with(sources[i]));
    }
  }
  // The clean-up never names a compile entry.
  const EntryList& compiled = build.list(kind_compile);
  std::set<std::string_view> compile_entries;
  for (size_t i = 0; i < compiled.size(); ++i) compile_entries.insert(compiled[i]);
  size_t intermediates = 0;
  for_each_intermediate(build, [&](const std::string& name) {
    check(name.back() == 's' && compile_entries.count(name) == 0);
    ++intermediates;
  });
  check(intermediates <= build.list(kind_compile).size());
  if (!build.list(kind_link).empty()) {
    std::string content = link_file_content(build);
    check(content.ends_with(std::string("-o ").append(output_name(build)).append(" ")));
    check(content.find('\n') == std::string::npos);
  }
  release(state.build);
  return 0;
}
