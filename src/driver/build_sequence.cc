#include <csignal>
#include <string>

#include "driver/driver.h"
#include "makefile/reader.h"
#include "phases/translate_phase.h"
#include "phases/link_phase.h"
#include "phases/tool_runner.h"
#include "process/signals.h"

namespace {

void print_usage(Status& out, std::string_view program) {
  write_out(out, {"Usage  : ", program, " [ -options ] makefile\n"});
  write_out(out, {"Options: none  compile, assemble & link file(s)\n"
                  "         -a    assemble file(s)\n"
                  "         -c    compile file(s)\n"
                  "         -d    display compilation\n"
                  "         -f    force compilation\n"
                  "         -i    ignore compilation errors\n"
                  "         -k    keep compiler-assembled file(s)\n"
                  "         -l    link object file(s)\n"});
}

bool may_start(RunState& state) { return !state.status.run_failed && !stop_requested(state); }

}  // namespace

void load_makefile(RunState& state, const char* argument) {
  static constexpr std::string_view suffixes[] = {"", ".m", ".mak", ".make"};
  std::string name;
  for (std::string_view suffix : suffixes) {
    name.assign(argument);
    name.append(suffix);
    flush_out(state.status);  // reading can wait (a fifo): show what went before
    if (read_makefile(state.build, state.status, name, wait_for_input)) return;
    if (stop_requested(state)) return;
  }
  report_error(state.status, {"File ", argument, " not found\n"});
}

int run_txmake(RunState& state, int argc, const char* const* argv) {
  InfoRequest request = info_request(argc, argv);
  if (request == InfoRequest::compdb) return write_compilation_database(state, argc, argv);
  write_out(state.status, {banner});
  if (argc < 2 || request == InfoRequest::help) {
    print_usage(state.status, argc > 0 && argv[0] ? argv[0] : "txmake");
  } else if (request == InfoRequest::version) {
    // the banner is all
  } else {
    for (int i = 1; i < argc && !stop_requested(state); ++i) {
      if (argv[i][0] == '-') {
        set_option(state.options, argv[i]);
      } else {
        load_makefile(state, argv[i]);
      }
    }
    RunOptions& options = state.options;
    if (!options.compile && !options.assemble && !options.link) {
      options.compile = options.assemble = options.link = true;
    }
    if (may_start(state) && options.compile) compile_phase(state);
    if (may_start(state) && options.assemble) assemble_phase(state);
    if (may_start(state) && options.link) link_phase(state);
  }
  clean_up(state);
  flush_out(state.status);
  if (state.stop_signal == SIGINT || state.stop_signal == SIGQUIT) return 130;
  if (state.stop_signal != 0) return 128 + state.stop_signal;
  return state.status.run_failed || state.status.lost ? 1 : 0;
}
