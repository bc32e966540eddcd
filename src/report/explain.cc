/*
 * Words the outcome of the freshness check for --explain. An entry to be rebuilt gets a sentence
 * chosen by the reason in its verdict; an entry whose files moved but kept their contents gets a
 * different one. The kept entries are collected in a list behind a lock, and printing takes them
 * all out of it at once.
 */
#include "report/explain.h"

#include <algorithm>

#include "plan/derived_names.h"
#include "report/console_report.h"

std::string explain(std::string_view source, std::string_view object, const Why& verdict) {
  // The dependency file is named after the object by changing its last letter, so main.o gives
  // main.d. back() needs a non-empty string, hence the test.
  std::string depfile(object);
  if (!depfile.empty()) depfile.back() = 'd';
  std::string o(object), s(source);
  // A newer file comes with a negative difference: source at 10 s, object at 3 s, seconds is -7
  // and the text " by 7 s".
  auto by = [](long long seconds) {
    return " by " + std::to_string(-seconds) + " s";
  };
  switch (verdict.reason) {
    case Reason::none: return "";
    case Reason::forced: return "-f";
    case Reason::no_source_time: return "the time of " + s + " cannot be read";
    case Reason::no_object: return o + " does not exist";
    case Reason::object_not_newer:
      if (verdict.seconds == 0) return s + " and " + o + " are from the same second";
      return s + " is newer than " + o + by(verdict.seconds);
    case Reason::depfile_unreadable: return depfile + " cannot be read";
    case Reason::depfile_empty: return depfile + " is empty";
    case Reason::depfile_malformed: return depfile + " is malformed";
    case Reason::prerequisite_missing: return verdict.prerequisite + ", named in " + depfile + ", does not exist";
    case Reason::prerequisite_not_older:
      if (verdict.seconds == 0) return verdict.prerequisite + ", named in " + depfile + ", is from the same second as " + o;
      return verdict.prerequisite + ", named in " + depfile + ", is newer than " + o + by(verdict.seconds);
    case Reason::command_changed: return "the command changed";
    case Reason::object_rewritten: return o + " was written after its last build";
    case Reason::source_replaced: return s + " is not the file " + o + " was built from";
    case Reason::unfinished: return "the last build of " + o + " did not succeed";
    case Reason::source_not_before_build: return s + " is not older than the start of " + o + "'s last build";
    case Reason::prerequisites_changed:
      return "the files named in " + depfile + " do not hold what " + o + " was built from";
    case Reason::prerequisite_not_before_build:
      return verdict.prerequisite + ", named in " + depfile + ", is not older than the start of " + o + "'s last build";
  }
  return "";
}

std::string explain_kept(std::string_view object, const KeptSources::Kept& kept) {
  if (kept.object) return std::string(object) + " was touched, but holds what its last build wrote";
  return kept.touched + " was touched, but holds what " + std::string(object) + " was built from";
}

void explain_kept_sources(Console& console, const PhasePlan& plan, KeptSources& kept) {
  std::vector<KeptSources::Kept> each;
  {
    // The lock covers the swap alone, not the printing. The swap also empties the shared list, so
    // a later call does not repeat these lines.
    std::lock_guard<std::mutex> hold(kept.lock);
    each.swap(kept.kept);
  }
  // Puts the lines in list order, whatever order the entries were added in; stable, so equal
  // entries keep theirs.
  std::stable_sort(each.begin(), each.end(), [](const auto& a, const auto& b) { return a.entry < b.entry; });
  for (const KeptSources::Kept& one : each) {
    std::string_view source = (*plan.sources)[one.entry];
    explain_run(console, source, explain_kept(derived_name(source, "o"), one));
  }
}
