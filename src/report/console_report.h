#pragma once

#include "jobs/observer.h"
#include "jobs/phase_settings.h"
#include "status/console.h"

// Reports a phase on the console: the missing sources, the announcements,
// the status line, the lines of a dry run, the captured output of the
// parallel mode (to the console with -d, else to the phase's log), and the
// phase's error.
class ConsoleReport : public Observer {
 public:
  ConsoleReport(Messages& messages, const PhaseSettings& settings) : messages_(messages), options_(settings) {}
  ~ConsoleReport() override;
  void phase_started(const PhasePlan& plan, const Progress& progress) override;
  void source_missing(const PhasePlan& plan, const Step& step) override;
  bool run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
                    const Progress& progress) override;
  void run_ended(const PhasePlan& plan, const Step& step, JobResult& result, const Progress& progress) override;
  void phase_ended(const PhasePlan& plan, bool failed) override;

 private:
  void draw(const PhasePlan& plan, const Progress& progress);
  void write_log(std::string_view text);
  void write_log(const Spool& spool);

  Messages& messages_;
  const PhaseSettings& options_;
  int log_fd_ = -1;
  bool log_failed_ = false;
  bool log_cut_ = false;  // the run that ends lost output
  std::string log_name_;
  std::vector<uint32_t> running_;  // entries, in the order they started
};

// Says why a source runs, on standard error.
void explain_run(Console& console, std::string_view source, std::string_view why);
