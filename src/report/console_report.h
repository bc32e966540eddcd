#pragma once

#include "jobs/observer.h"
#include "jobs/phase_settings.h"
#include "status/console.h"

// Reports a phase on the console: the missing sources, the announcements,
// the status line, the lines of a dry run, the captured output of the
// parallel mode that does not go to the log (the tools' standard error, and
// all of it with -d), what the log lost, and the phase's error.
class ConsoleReport : public Observer {
 public:
  ConsoleReport(Messages& messages, const PhaseSettings& settings) : messages_(messages), options_(settings) {}
  void phase_started(const PhasePlan& plan, const Progress& progress) override;
  void source_missing(const PhasePlan& plan, const Step& step) override;
  void run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
                    const Progress& progress) override;
  void run_ended(const PhasePlan& plan, const Step& step, const JobResult& result, const Progress& progress) override;
  void phase_ended(const PhasePlan& plan, const PhaseEnd& end) override;

 private:
  void draw(const PhasePlan& plan, const Progress& progress);

  Messages& messages_;
  const PhaseSettings& options_;
  std::vector<uint32_t> running_;  // entries, in the order they started
};

// Says why a source runs, on standard error.
void explain_run(Console& console, std::string_view source, std::string_view why);
