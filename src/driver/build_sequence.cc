#include <csignal>
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#include "driver/driver.h"
#include "makefile/makefile_messages.h"
#include "makefile/reader.h"
#include "phases/build_files.h"
#include "phases/link_phase.h"
#include "phases/translate_phase.h"
#include "process/signals.h"
#include "process/event_loop.h"
#include "report/failures.h"
#include "report/trace.h"
#include "report/trace_target.h"
#include "report/warnings.h"

namespace {

bool may_start(RunState& state) { return !errors_reported(state) && !note_interrupt(state); }

}  // namespace

namespace {

// Where the trace is to go; false, said on standard error, when the file is
// one it must not replace.
bool choose_trace_target(RunState& state, TraceTarget& target) {
  std::vector<FileIdentity> makefiles;
  for (const RunState::Makefile& makefile : state.makefiles) makefiles.push_back(makefile.identity);
  target = trace_target(*state.disk, state.options.trace_file, makefiles, state.build);
  if (target.kind != TraceTarget::Kind::refused) return true;
  Console& console = state.messages.console;
  const std::string name = echoed(console, state.options.trace_file);
  write_err(console, "txmake: --trace " + name + ": " + name + " " + target.why +
                         "; a trace is written to a new name, over an earlier trace, or into a FIFO or a character device\n");
  state.outcome.failed = true;
  return false;
}

void read_makefiles_and_build(RunState& state, const CommandLine& line, TraceTarget& trace_target) {
  set_up_jobserver(state);
  for (const char* makefile : line.makefiles) {
    if (note_interrupt(state)) break;
    load_makefile(state, makefile);
  }
  RunOptions& options = state.options;
  if (!options.dry_run && !take_working_folder(state)) return;
  if (options.trace && !choose_trace_target(state, trace_target)) return;
  if (options.clean) {
    if (!note_interrupt(state)) clean_build_files(state);
    return;
  }
  if (!options.compile && !options.assemble && !options.link) {
    options.compile = options.assemble = options.link = true;
  }
  // The check for entries that share an object reads only the lists, so it
  // runs beside the first phase's probe; its warnings come before anything
  // that phase says.
  std::future<std::vector<SharedObject>> shared;
  if (may_start(state) && (options.compile || options.assemble)) {
    try {
      shared = std::async(std::launch::async, [&build = std::as_const(state.build)] { return shared_objects(build, 1); });
    } catch (const std::system_error&) {  // no thread to be had
      warn_shared_objects(state.messages, state.build, shared_objects(state.build, 1));
    }
  }
  auto warn = [&] {
    if (shared.valid()) warn_shared_objects(state.messages, state.build, shared.get());
  };
  if (may_start(state) && options.compile) compile_phase(state, warn);
  warn();
  if (may_start(state) && options.assemble) assemble_phase(state, warn);
  warn();
  if (may_start(state) && options.link) link_phase(state);
}

}  // namespace

void load_makefile(RunState& state, const char* argument) {
  std::string name;
  for (std::string_view suffix : makefile_suffixes) {
    name.assign(argument);
    name.append(suffix);
    flush_out(state.messages.console);  // reading can wait (a fifo): show what went before
    double start = trace_clock(state.trace);
    FileStatus opened;
    MakefileMessages found;
    bool read = read_makefile(state.build, found, *state.disk, name, wait_for_input, &opened);
    if (read) {
      trace_span(state.trace, "makefile read", "makefile", start, name);
      state.makefiles.push_back({name, opened.identity});
      report_makefile_messages(state.messages, state.build, found);
    }
    if (read || note_interrupt(state)) return;
  }
  report_run_error(state, {"File ", argument, " not found\n"});
  write_err(state.messages.console, makefile_not_found_note(state.messages.console, argument));
}

namespace {

// Writes the trace whole where it was to go, or says on standard error that
// it is lost. A file that a tool has put there since the start is not
// replaced.
void write_trace(RunState& state, const Trace& trace, const TraceTarget& target) {
  Console& console = state.messages.console;
  std::string error;
  try {
    TraceTarget now = trace_target_on_disk(state.options.trace_file);
    if (now.kind == TraceTarget::Kind::refused) {
      error = "it " + now.why + " now";
    } else if (now.kind != target.kind || now.path != target.path || now.fd != target.fd) {
      error = "it is no longer the file it was when the run started";
    } else if (target.kind == TraceTarget::Kind::descriptor) {
      channel_put(target.fd == 1 ? console.out : console.err, trace_json(trace));
      return;
    } else if (target.kind == TraceTarget::Kind::into) {
      if (write_into(target.path, trace_json(trace), error)) return;
    } else {
      int why = 0;
      if (state.disk->replace(target.path, trace_json(trace), why)) return;
      error = why != 0 ? std::strerror(why) : "write failed";
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  write_err(console, "txmake: the trace could not be written to " + echoed(console, state.options.trace_file) + ": " +
                         error + "\n");
  state.outcome.output_lost = true;
}

}  // namespace

namespace {

void warn_unknown_options(Console& console, const CommandLine& line) {
  for (const std::string& unknown : line.unknown) write_err(console, unknown_option_warning(console, unknown));
}

// No argument but --watch and its command: the usage, as for no argument at
// all.
bool no_arguments(int argc, const char* const* argv) {
  bool watch = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--watch") {
      watch = true;
    } else {
      return watch && argument == "--";
    }
  }
  return true;
}

// What every run does at its end, a build or not: the clean-up, the trace,
// the working folder given back, the last words; the exit status.
int end_run(RunState& state, std::optional<Trace>& trace, const TraceTarget& trace_target, BuildFiles* files) {
  Console& console = state.messages.console;
  if (files) {
    std::vector<std::string> names;
    for (const RunState::Makefile& makefile : state.makefiles) names.push_back(makefile.name);
    files->read = watched_files(system_disk(), state.build, names);
    files->written = written_files(state.build);
  }
  // A dry run changes no file, not even by the clean-up; the lists go all
  // the same. Nor does --clean run the clean-up: it has removed all there is.
  if (state.options.dry_run || state.options.clean || state.folder_refused) {
    release(state.build);
  } else {
    double start = trace_clock(state.trace);
    delete_intermediate_files(state);
    trace_span(state.trace, "clean-up", "clean-up", start);
  }
  if (trace && trace_target.kind != TraceTarget::Kind::refused) write_trace(state, *trace, trace_target);
  give_back_working_folder(state);
  state.trace = nullptr;
  note_interrupt(state);
  write_err(console, ignored_failures_line(state.outcome.ignored_compiles, state.outcome.ignored_assembles));
  if (interrupted(state.interrupt)) {
    write_err(console, "txmake: the build was interrupted by " + std::string(signal_name(state.interrupt.signal)) + "\n");
  }
  // After an interrupt, what txmake still has to say must not keep it from
  // ending: a reader that does not read gets two seconds.
  if (interrupted(state.interrupt) || !flush_out(console)) drain_outputs_for({&console.out, &console.err}, 2000);
  if (interrupted(state.interrupt)) return interrupt_exit_status(state.interrupt);
  bool lost = state.outcome.output_lost || console.out.failed || console.err.failed ||
              (console.out.fd >= 0 && !channel_idle(console.out));
  return errors_reported(state) || lost ? 1 : 0;
}

}  // namespace

int build_once(RunState& state, const CommandLine& line, BuildFiles* files) {
  Console& console = state.messages.console;
  std::optional<Trace> trace;
  TraceTarget trace_target;
  state.options = line.options;
  if (line.trace_name_missing) {
    write_err(console, "txmake: --trace needs a file name\n");
    state.outcome.failed = true;
  }
  if (state.options.trace) {
    trace.emplace();
    state.trace = &*trace;
    seconds_since_start();
  }
  try {
    read_makefiles_and_build(state, line, trace_target);
  } catch (const std::bad_alloc&) {
    // Whatever ran has been ended on the way here; the clean-up follows.
    // The word goes out without taking memory.
    flush_out(console);
    static constexpr std::string_view message = "txmake: out of memory\n";
    if (console.err.fd >= 0 && !write_all(console.err.fd, message)) console.err.failed = true;
    state.outcome.failed = true;
  }
  return end_run(state, trace, trace_target, files);
}

int run_txmake(RunState& state, int argc, const char* const* argv) {
  CommandLine line = parse_command_line(argc, argv);
  Console& console = state.messages.console;
  if (line.watch && watches_files(line)) return watch_and_build(console, line);
  if (line.request == InfoRequest::compdb) {
    warn_unknown_options(console, line);
    return write_compilation_database(state, line);
  }
  write_out(console, {banner});
  warn_unknown_options(console, line);
  const char* program = argc > 0 && argv[0] ? argv[0] : "txmake";
  if (no_arguments(argc, argv)) {
    write_out(console, {usage_text(program)});
  } else if (line.request == InfoRequest::help) {
    write_out(console, {help_text(program)});
  } else if (line.request == InfoRequest::version) {
    // the banner is all
  } else {
    return build_once(state, line);
  }
  std::optional<Trace> no_trace;
  return end_run(state, no_trace, TraceTarget(), nullptr);
}
