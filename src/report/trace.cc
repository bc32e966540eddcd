/*
 * Collects timed events during a build and turns them into trace-event JSON at the end. span
 * records txmake's own work and tool_run the jobs, both appending to one list in the order they
 * are reported. trace_json then names the lanes, sorts pointers to the events by time and writes
 * them after the fixed head.
 */
#include "report/trace.h"

#include <algorithm>
#include <cmath>

#include "report/json.h"
#include "report/trace_target.h"
#include "process/channel.h"

namespace {

long long microseconds(double seconds) { return std::llround(seconds * 1e6); }

// A metadata event ("ph" is "M"), which gives a lane its label in the viewer.
void append_lane_name(std::string& out, size_t lane, std::string_view name) {
  out.append("{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": ");
  out.append(std::to_string(lane));
  out.append(", \"args\": {\"name\": ");
  append_json_string(out, name);
  out.append("}}");
}

// Rounded each on its own, so that an event that ends before another starts
// still does in the file.
void append_event(std::string& out, const Trace::Event& event) {
  long long start = microseconds(event.start);
  // Never before the start, so the duration cannot be negative. A run from 1.4 to 1.6 microseconds
  // is written as ts 1 and dur 1.
  long long end = std::max(start, microseconds(event.end));
  out.append("{\"name\": ");
  append_json_string(out, event.name);
  out.append(", \"cat\": ");
  append_json_string(out, event.category);
  out.append(", \"ph\": \"X\", \"ts\": ");
  out.append(std::to_string(start));
  out.append(", \"dur\": ");
  out.append(std::to_string(end - start));
  out.append(", \"pid\": 1, \"tid\": ");
  out.append(std::to_string(event.lane));
  out.append(", \"args\": {");
  if (event.has_status) {
    out.append("\"status\": ");
    out.append(std::to_string(event.status));
  }
  if (!event.file.empty()) {
    // The comma is needed only when a status came before; args may also stay empty.
    if (event.has_status) out.append(", ");
    out.append("\"file\": ");
    append_json_string(out, event.file);
  }
  out.append("}}");
}

}  // namespace

// Leaves lane at 0 and has_status false, which marks the event as txmake's own.
void Trace::span(std::string name, std::string_view category, double start, double end, std::string file) {
  Event event;
  event.name = std::move(name);
  event.category = category;
  event.start = start;
  event.end = end;
  event.file = std::move(file);
  events_.push_back(std::move(event));
}

void Trace::run_ended(const PhasePlan& plan, const Step& step, const JobResult& result, const RunEnd& end,
                      const Progress& /*progress*/) {
  tool_run(std::string((*plan.sources)[step.entry]), plan.kind->name, result, end);
}

void Trace::tool_run(std::string name, std::string_view category, const JobResult& result, const RunEnd& end) {
  if (!result.changed_files) return;  // a dry run's: nothing ran
  Event event;
  event.name = std::move(name);
  event.category = category;
  // A run that could not start (its log could not be opened) ended now.
  bool ran = result.start_seconds != 0 || result.end_seconds != 0;
  // Both times at zero mean that no run was timed; the event then gets the present moment and no
  // length.
  event.start = ran ? result.start_seconds : seconds_since_start();
  event.end = ran ? result.end_seconds : event.start;
  // Slots count from 0, and lane 0 is taken by txmake's own spans.
  event.lane = result.slot + 1;
  event.has_status = true;
  event.status = reported_status(result, end);
  events_.push_back(std::move(event));
}

std::string trace_json(const Trace& trace) {
  size_t lanes = 0;
  // The highest lane used decides how many are named, so an idle slot below it gets its label too.
  for (const Trace::Event& event : trace.events()) lanes = std::max(lanes, event.lane);
  // The head ends in a comma and a line end, so the first lane name follows directly; everything
  // after that brings its own separator.
  std::string out(trace_head);
  append_lane_name(out, 0, "txmake");
  for (size_t lane = 1; lane <= lanes; ++lane) {
    out.append(",\n");
    append_lane_name(out, lane, "slot " + std::to_string(lane));
  }
  // In time order, and of spans that start together the longer first: a
  // phase before its freshness probe, which readers then nest in it.
  std::vector<const Trace::Event*> order;
  for (const Trace::Event& event : trace.events()) order.push_back(&event);
  // Compares the rounded times, the ones that are written, so the order agrees with the file. A
  // phase from 0 to 5 s comes before its probe from 0 to 1 s, and events equal in both keep the
  // order they were recorded in.
  std::stable_sort(order.begin(), order.end(), [](const Trace::Event* a, const Trace::Event* b) {
    long long a_start = microseconds(a->start), b_start = microseconds(b->start);
    if (a_start != b_start) return a_start < b_start;
    return microseconds(a->end) > microseconds(b->end);
  });
  for (const Trace::Event* event : order) {
    out.append(",\n");
    append_event(out, *event);
  }
  out.append("\n]}\n");
  return out;
}

double trace_clock(const Trace* trace) { return trace ? seconds_since_start() : 0; }

// The span ends at the moment of this call; start is an earlier trace_clock reading.
void trace_span(Trace* trace, std::string name, std::string_view category, double start, std::string file) {
  if (trace) trace->span(std::move(name), category, start, seconds_since_start(), std::move(file));
}
