#pragma once

#include "jobs/observer.h"
#include "jobs/phase_settings.h"
#include "report/name_hints.h"
#include "status/console.h"

// Reports a phase on the console: the missing sources, the announcements,
// the status line, the lines of a dry run, the captured output of the
// parallel mode that does not go to the log (the tools' standard error, and
// all of it with -d), what the log lost, and the phase's error.
class ConsoleReport : public Observer {
 public:
  ConsoleReport(Messages& messages, const PhaseSettings& settings)
      : messages_(messages), options_(settings), hints_(messages) {}
  void phase_started(const PhasePlan& plan, const Progress& progress) override;
  void source_missing(const PhasePlan& plan, const Step& step) override;
  void run_starting(const PhasePlan& plan, const Step& step, const std::string& line,
                    const Progress& progress) override;
  void run_ended(const PhasePlan& plan, const Step& step, const JobResult& result, const RunEnd& end,
                 const Progress& progress) override;
  void phase_ended(const PhasePlan& plan, const PhaseEnd& end) override;

 private:
  void draw(const PhasePlan& plan, const Progress& progress);
  // The failed run's line on standard error.
  void report_failure(const PhasePlan& plan, const Step& step, const JobResult& result, const RunEnd& end);

  Messages& messages_;
  const PhaseSettings options_;
  NameHints hints_;  // the notes on the names of missing sources
  std::vector<uint32_t> running_;  // entries, in the order they started
  // The time left, when most runs of the phase have a recorded duration: the
  // expected microseconds of the runs not ended, and when each running one
  // started (seconds since txmake's start), by entry as running_.
  bool estimating_ = false;
  double expected_left_ = 0;
  std::vector<std::pair<double, double>> started_;  // start, expected
};

// The time a phase has left, in seconds: the expected microseconds of the
// runs not ended, less what the running ones have had of theirs (at most
// all), over the runs at once that the rest allows.
double time_left(double expected_left, const std::vector<std::pair<double, double>>& running, double now,
                 size_t runs_left, size_t capacity);

// "12 s left", "3 min left", as the status line shows it.
std::string time_left_text(double seconds);

// Says why a source runs, on standard error.
void explain_run(Console& console, std::string_view source, std::string_view why);
