#include "phases/translate_phase.h"

#include "phases/run_state.h"
#include "phases/freshness.h"
#include "phases/tool_runner.h"

namespace {

struct PhaseKind {
  BlockKind sources;
  BlockKind options;
  std::string_view tool;
  std::string_view log_piece;
  std::string_view announcement;
  std::string_view failure;
  bool is_compile;
};

constexpr PhaseKind compile_kind = {
    kind_compile,
    kind_global_compile,
    "txcc",
    " > txmakecomp.log",
    "compile: ",
    "Could not compile file. Please check errors, global options and compiler paths.\n",
    true,
};

constexpr PhaseKind assemble_kind = {
    kind_assemble,
    kind_global_assemble,
    "txasm",
    " > txmakeasm.log",
    "assemble: ",
    "Could not assemble file. Please check errors, global options and assembler paths.\n",
    false,
};

void translate_phase(RunState& state, const PhaseKind& kind) {
  const EntryList& sources = state.build.list(kind.sources);
  std::string_view options = first_entry(state.build.list(kind.options));
  std::string object;
  for (size_t i = 0; i < sources.size(); ++i) {
    std::string_view source = sources[i];
    SourceProbe probe = probe_source(sources.c_str(i));
    if (!probe.exists) {
      if (kind.is_compile) write_out(state.status, {"compile: file ", source, " not found\n"});
      continue;
    }
    if (!needs_rebuild(source, probe, state.options.force, object)) continue;
    std::string line = tool_command(kind.tool, options, source);
    if (state.options.display) {
      write_out(state.status, {kind.announcement, source, "\n"});
    } else {
      line.append(kind.log_piece);
    }
    int status = run_command(state, line);
    if (status != 0 && !state.options.ignore_errors) {
      report_error(state.status, {kind.failure});
      return;
    }
    if (kind.is_compile) delete_empty_error_file(source);
    if (state.interrupted) return;
  }
}

}  // namespace

std::string tool_command(std::string_view tool, std::string_view options, std::string_view source) {
  std::string line;
  line.reserve(tool.size() + options.size() + source.size() + 24);
  line.append(tool);
  line.push_back(' ');
  if (!options.empty()) {
    line.append(options);
    line.push_back(' ');
  }
  line.append(source);
  return line;
}

void compile_phase(RunState& state) { translate_phase(state, compile_kind); }

void assemble_phase(RunState& state) { translate_phase(state, assemble_kind); }
