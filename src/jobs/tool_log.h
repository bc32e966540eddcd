#pragma once

#include <string>
#include <string_view>

#include "files/disk.h"
#include "jobs/phase_settings.h"
#include "process/spool.h"

// The log of a phase's tools (txmakecomp.log, txmakeasm.log, txmakelink.log),
// rewritten by every phase that writes it, and its one owner. In the serial
// mode the shell writes it, through the redirection on each line; under -jN
// txmake writes each run's output into it, after the run's announcement.
// With -d there is none: the output goes to the console.
class ToolLog {
 public:
  ToolLog(std::string_view name, const PhaseSettings& settings, Disk& disk);
  ToolLog(const ToolLog&) = delete;
  ToolLog& operator=(const ToolLog&) = delete;

  // The line the shell gets for command: with the redirection when the shell
  // writes the log.
  std::string line(std::string command) const;

  // Whether txmake writes the runs' output into it (-jN without -d).
  bool written_by_txmake() const { return by_txmake_; }

  // Before a run whose output txmake writes here: the log is opened at the
  // first. False when it cannot be had (the run fails unstarted, as the
  // shell's redirection would fail); error says why, once.
  bool ready(std::string& error);

  // A run's output after its head, and a line feed after an unfinished last
  // line. False when the log could not take it all; it is closed then, later
  // runs are not ready, and the output of those still going on is dropped
  // (the failure is told once). error says why.
  bool write(std::string_view head, const Spool& out, std::string& error);

  // After a run whose output the shell wrote here: when the tools were asked
  // for colour, the escape codes they wrote go, so that the log holds none.
  void after_shell_run();

  // At the phase's end; false when the close reports lost bytes.
  bool close(std::string& error);

  const std::string& name() const { return name_; }

 private:
  bool write_text(std::string_view text, std::string& error);

  std::string name_;
  Disk& disk_;
  bool by_shell_ = false;
  bool by_txmake_ = false;
  std::unique_ptr<OutputFile> file_;
  bool failed_ = false;
  bool clean_after_shell_ = false;
};
