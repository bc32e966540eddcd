#include "phases/translate_phase.h"

#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "phases/derived_names.h"
#include "phases/freshness.h"
#include "phases/run_state.h"
#include "phases/tool_runner.h"
#include "process/signals.h"
#include "process/subprocess.h"

namespace {

struct PhaseKind {
  BlockKind sources;
  BlockKind options;
  std::string_view tool;
  std::string_view log_name;
  std::string_view announcement;
  std::string_view failure;
  bool is_compile;
};

constexpr PhaseKind compile_kind = {
    kind_compile,
    kind_global_compile,
    "txcc",
    "txmakecomp.log",
    "compile: ",
    "Could not compile file. Please check errors, global options and compiler paths.\n",
    true,
};

constexpr PhaseKind assemble_kind = {
    kind_assemble,
    kind_global_assemble,
    "txasm",
    "txmakeasm.log",
    "assemble: ",
    "Could not assemble file. Please check errors, global options and assembler paths.\n",
    false,
};

// One tool run of the parallel mode.
struct Job {
  std::string_view source;
  std::string object, intermediate;  // what the run writes, besides files of the object's stem
  Subprocess process;
  unsigned signals_at_start = 0;
};

// What is known of one phase while it runs.
struct Phase {
  const PhaseKind& kind;
  std::string_view options;
  bool parallel = false;
  bool failed = false;  // a run failed, not ignored: the error is still to be reported
  int log_fd = -1;      // the parallel mode's log, begun at the phase's first run
  size_t finished = 0, total = 0;
  std::vector<std::unique_ptr<Job>> running;
};

// Two runs may not overlap when they would write the same files: the same
// object (and so the same error and dependency file) or the same
// intermediate file.
bool clashes(const Phase& phase, const std::string& object, const std::string& intermediate) {
  for (const auto& other : phase.running) {
    if (other->object == object) return true;
    if (phase.kind.is_compile && other->intermediate == intermediate) return true;
  }
  return false;
}

// Judges a run that has ended; false when it ends the phase.
bool judge(RunState& state, Phase& phase, std::string_view source, const ToolResult& result) {
  if (result.stopped && result.status != 0) return false;  // ended by the stop signal txmake passed on
  if (result.status != 0 && !state.options.ignore_errors) {
    phase.failed = true;
    return false;
  }
  if (phase.kind.is_compile) delete_empty_error_file(source);
  return true;
}

void draw_progress(RunState& state, const Phase& phase) {
  if (!state.status.progress || phase.running.empty()) return;
  std::string line = "[" + std::to_string(phase.finished) + "/" + std::to_string(phase.total) + "] ";
  line.append(phase.kind.announcement);
  line.append(phase.running.front()->source);  // the one running longest
  show_progress(state.status, line);
}

void append_whole_lines(std::string& out, std::string_view text) {
  out.append(text);
  if (!text.empty() && text.back() != '\n') out.push_back('\n');
}

// Writes the output of a run that has ended, whole: with -d all of it to the
// console after its announcement; otherwise its standard output to the log,
// after its announcement, and its standard error to txmake's.
void write_job_output(RunState& state, Phase& phase, const Job& job) {
  std::string text(phase.kind.announcement);
  text.append(job.source);
  text.push_back('\n');
  append_whole_lines(text, job.process.output[0]);
  if (state.options.display) {
    write_out(state.status, {text});
    flush_out(state.status);
  } else if (phase.log_fd >= 0) {
    write_all(phase.log_fd, text);
  }
  std::string errors;
  append_whole_lines(errors, job.process.output[1]);
  write_err(state.status, errors);
}

void start_job(RunState& state, Phase& phase, std::unique_ptr<Job> job) {
  std::string line = tool_command(phase.kind.tool, phase.options, job->source);
  if (!state.options.display && phase.log_fd < 0) {
    std::string log(phase.kind.log_name);
    phase.log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  job->signals_at_start = stop_signal_count();
  // Without a log to write to, the run fails as the shell's redirection would.
  if (state.options.display || phase.log_fd >= 0) start_subprocess(job->process, line, true);
  if (job->process.pid < 0) job->process.ended = true;
  ++phase.total;
  phase.running.push_back(std::move(job));
}

// Waits until a run ends or a stop signal arrives; passes a new stop signal
// on to every running tool; writes and judges the runs that ended, in the
// order they were started.
void reap_jobs(RunState& state, Phase& phase, unsigned& seen) {
  std::vector<Subprocess*> processes;
  bool any_ended = false;
  for (auto& job : phase.running) {
    processes.push_back(&job->process);
    any_ended = any_ended || job->process.ended;
  }
  unsigned before = seen;
  if (!any_ended) wait_for_processes(processes, seen);
  if (seen != before) {
    for (auto& job : phase.running) signal_group(job->process, last_stop_signal());
  }
  for (size_t i = 0; i < phase.running.size();) {
    Job& job = *phase.running[i];
    if (!job.process.ended) {
      ++i;
      continue;
    }
    close_pipes(job.process);
    write_job_output(state, phase, job);
    ToolResult result;
    result.status = exit_status(job.process);
    result.stopped = stop_signal_count() != job.signals_at_start;
    note_interrupt(state, killing_signal(job.process));
    judge(state, phase, job.source, result);
    ++phase.finished;
    phase.running.erase(phase.running.begin() + static_cast<std::ptrdiff_t>(i));
  }
  stop_requested(state);
}

void translate_phase(RunState& state, const PhaseKind& kind) {
  const EntryList& sources = state.build.list(kind.sources);
  Phase phase{kind, first_entry(state.build.list(kind.options)), false, false, -1, 0, 0, {}};
  phase.parallel = state.options.jobs > 1;
  size_t limit = phase.parallel ? static_cast<size_t>(state.options.jobs) : 1;
  unsigned seen = stop_signal_count();
  begin_phase(state.dependencies);
  std::string object, job_object, job_intermediate;
  size_t next = 0;
  while (true) {
    while (next < sources.size() && phase.running.size() < limit && !phase.failed && !stop_requested(state)) {
      std::string_view source = sources[next];
      if (phase.parallel) {
        derived_name_into(job_object, source, "o");
        if (kind.is_compile) intermediate_name_into(job_intermediate, source);
        // It comes up again once the other has ended.
        if (clashes(phase, job_object, job_intermediate)) break;
      }
      ++next;
      SourceProbe probe = probe_source(sources.c_str(next - 1));
      if (!probe.exists) {
        if (kind.is_compile) write_out(state.status, {"compile: file ", source, " not found\n"});
        continue;
      }
      if (!needs_rebuild(source, probe, state.options.force, object, state.dependencies)) continue;
      if (phase.parallel) {
        auto job = std::make_unique<Job>();
        job->source = source;
        job->object.swap(job_object);
        job->intermediate.swap(job_intermediate);
        start_job(state, phase, std::move(job));
        draw_progress(state, phase);
        continue;
      }
      std::string line = tool_command(kind.tool, phase.options, source);
      if (state.options.display) {
        write_out(state.status, {kind.announcement, source, "\n"});
      } else {
        line.append(" > ");
        line.append(kind.log_name);
      }
      if (!judge(state, phase, source, run_command(state, line))) break;
    }
    if (phase.running.empty()) break;
    reap_jobs(state, phase, seen);
    draw_progress(state, phase);
  }
  clear_progress(state.status);
  if (phase.log_fd >= 0) ::close(phase.log_fd);
  if (phase.failed) report_error(state.status, {kind.failure});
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
