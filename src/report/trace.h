#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/observer.h"

// The build trace (--trace FILE): Chrome trace-event JSON, which Perfetto's
// UI, chrome://tracing and speedscope read. Every tool run is a complete
// event on the lane of its job slot (tid slot + 1); txmake's own spans (the
// makefile read, each phase and its freshness probe, the link, the
// clean-up) are complete events on lane 0. Times are microseconds from
// txmake's start (seconds_since_start).
class Trace : public Observer {
 public:
  // One complete event.
  struct Event {
    std::string name;
    std::string_view category;
    double start = 0, end = 0;  // seconds
    size_t lane = 0;            // 0: txmake; slot + 1: a tool run
    bool has_status = false;
    int status = 0;
    std::string file;  // args.file when not empty
  };

  // A span of txmake's own between two readings of seconds_since_start.
  void span(std::string name, std::string_view category, double start, double end, std::string file = {});

  // Each tool run that ran (not those of a dry run) becomes an event.
  void run_ended(const PhasePlan& plan, const Step& step, const JobResult& result, const RunEnd& end,
                 const Progress& progress) override;

  // One run's event, under name, with the status it is reported with.
  void tool_run(std::string name, std::string_view category, const JobResult& result, const RunEnd& end = {});

  const std::vector<Event>& events() const { return events_; }

 private:
  std::vector<Event> events_;
};

// The whole file: {"traceEvents": [...]}, the lanes' names first, then the
// events by start time, one a line.
std::string trace_json(const Trace& trace);

// seconds_since_start when there is a trace, else 0 without reading the
// clock; and span when there is one.
double trace_clock(const Trace* trace);
void trace_span(Trace* trace, std::string name, std::string_view category, double start, std::string file = {});
