#include "plan/plan.h"

const PhaseKind compile_kind = {
    kind_compile,
    kind_global_compile,
    "compile",
    "txcc",
    "txmakecomp.log",
    "compile: ",
    "Could not compile file. Please check errors, global options and compiler paths.\n",
    true,
};

const PhaseKind assemble_kind = {
    kind_assemble,
    kind_global_assemble,
    "assemble",
    "txasm",
    "txmakeasm.log",
    "assemble: ",
    "Could not assemble file. Please check errors, global options and assembler paths.\n",
    false,
};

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

namespace {

// The decision on one source, with the object's name in object.
bool decide(const PhasePlan& plan, uint32_t entry, DependencyCache& cache, std::string& object, Step& step) {
  SourceProbe probe = probe_source(plan.sources->c_str(entry));
  step = Step{};
  step.entry = entry;
  if (!probe.exists) {
    step.missing = true;
    return true;
  }
  step.identity = probe.identity;
  step.size = probe.size;
  step.why = judge_freshness((*plan.sources)[entry], probe, plan.force, object, cache);
  if (!step.why.rebuild()) return false;
  if (plan.kind->is_compile && plan.build) {
    step.overwrites = overwritten_source(*plan.build, entry, step.identity, plan.source_index);
  }
  return true;
}

}  // namespace

PhasePlan plan_phase(const PhaseKind& kind, const BuildDescription& build, bool force, DependencyCache& cache) {
  PhasePlan plan;
  plan.kind = &kind;
  plan.sources = &build.list(kind.sources);
  plan.build = &build;
  plan.options = first_entry(build.list(kind.options));
  plan.force = force;
  begin_phase(cache);
  std::string object;
  Step step;
  for (uint32_t entry = 0; entry < plan.sources->size(); ++entry) {
    if (!decide(plan, entry, cache, object, step)) continue;
    if (!step.missing) ++plan.runs;
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

bool decide_source(const PhasePlan& plan, uint32_t entry, DependencyCache& cache, Step& step) {
  std::string object;
  return decide(plan, entry, cache, object, step);
}

std::string step_command(const PhasePlan& plan, const Step& step) {
  return tool_command(plan.kind->tool, plan.options, (*plan.sources)[step.entry]);
}

std::string serial_line(const PhaseKind& kind, std::string command, bool display) {
  if (!display) {
    command.append(" > ");
    command.append(kind.log_name);
  }
  return command;
}
