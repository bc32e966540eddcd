/*
 * Explains on standard error why a source may not have been found. source_missing counts each
 * source it is told of and either tallies it as present beside its makefile or prints notes from
 * missing_name_notes, which looks through the name's folder on the disk. phase_ended then weighs
 * the two tallies and prints one line about the folder when they agree. The tallies are not reset
 * here, so an object serves one phase, while the limits on output live in Messages and hold across
 * the objects that share it.
 */
#include "report/name_hints.h"

#include <algorithm>

#include "makefile/reader.h"
#include "status/edit_distance.h"

namespace {

// Sources of one run that get notes; the rest are counted by no one.
constexpr size_t noted_sources = 10;

// ASCII letters only, whatever the locale: bytes of a UTF-8 sequence come back unchanged.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether name, as reading lowered it, is the candidate with its capitals.
bool lowered_from(std::string_view candidate, std::string_view name) {
  // An equal name is no other-case match, and equal sizes keep the indexing of candidate in range.
  if (candidate.size() != name.size() || candidate == name) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lowered(candidate[i]) != name[i]) return false;
  }
  return true;
}

// From the last dot on, or "".
std::string_view suffix(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives ".gz".
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool is_entry(const EntryList& entries, std::string_view name) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == name) return true;
  }
  return false;
}

}  // namespace

std::string_view makefile_folder(std::string_view makefile) {
  size_t slash = makefile.rfind('/');
  if (slash == std::string_view::npos) return "";
  // The root keeps its slash: "/p.m" gives "/", while "a/b/p.m" gives "a/b".
  return slash == 0 ? makefile.substr(0, 1) : makefile.substr(0, slash);
}

std::vector<std::string> missing_name_notes(Disk& disk, std::string_view name, const EntryList& entries) {
  std::vector<std::string> notes;
  size_t end = name.find_last_not_of(" \t");
  // A name of nothing but blanks has no end to cut at and falls through to the folder search. For
  // "a.c\t" end is 2 and the size 4, so one blank is reported.
  if (end != std::string_view::npos && end + 1 < name.size()) {
    std::string_view trimmed = name.substr(0, end + 1);
    size_t blanks = name.size() - trimmed.size();
    std::string note = "the name is \"" + std::string(name) + "\", with " +
                       (blanks == 1 ? std::string("a blank") : std::to_string(blanks) + " blanks") +
                       " at its end (a comment after an entry keeps the blanks before it)";
    std::string copy(trimmed);
    if (disk.probe(copy.c_str()).exists) note += "; did you mean " + copy + "?";
    notes.push_back(note);
    // Blanks explain the miss well enough, so no similar name is looked for.
    return notes;
  }
  size_t slash = name.rfind('/');
  // The folder keeps its slash so that it can be put straight before a candidate: "src/lsit.c"
  // splits into "src/" and "lsit.c".
  std::string_view folder = slash == std::string_view::npos ? "" : name.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.empty()) return notes;
  std::string other_case, nearest;
  size_t nearest_distance = 0;
  // The listing is asked for without the trailing slash, except for "/", which would otherwise
  // become the empty name.
  std::string listed(folder.empty() ? "" : folder.substr(0, folder.size() == 1 ? 1 : folder.size() - 1));
  disk.list(listed, [&](std::string_view candidate) {
    // Tested before the suffixes are compared, so "report.C" is still found for "report.c".
    if (other_case.empty() && lowered_from(candidate, base)) other_case = candidate;
    if (suffix(candidate) != suffix(base)) return;
    // Reading lowers the name: it is compared with the candidate lowered.
    std::string lowered_candidate(candidate);
    for (char& c : lowered_candidate) c = lowered(c);
    size_t distance = edit_distance(base, lowered_candidate);
    // The suffixes are the same: the stems differ, and their length says how much.
    size_t stem = base.size() - suffix(base).size();
    // A later candidate must be strictly nearer, so of equals the first one listed stays.
    if (!close_enough(stem, distance) || (!nearest.empty() && distance >= nearest_distance)) return;
    std::string full = std::string(folder) + std::string(candidate);
    // An entry is passed over before it is recorded, which leaves room for a candidate farther off
    // that the block does not name.
    if (is_entry(entries, full)) return;
    nearest = full;
    nearest_distance = distance;
  });
  // A difference in capitals alone is the surer explanation and hides the nearest name.
  if (!other_case.empty()) {
    std::string full = std::string(folder) + other_case;
    notes.push_back(full + " exists: names are lowered when read; write " + marked_name(full) +
                    " to keep its capitals");
  } else if (!nearest.empty()) {
    notes.push_back("did you mean " + marked_name(nearest) + "?");
  }
  return notes;
}

void NameHints::source_missing(const PhasePlan& plan, const Step& step) {
  if (plan.kind->sources != kind_compile && plan.kind->sources != kind_assemble) return;
  const EntryList& sources = *plan.sources;
  std::string_view name = sources[step.entry];
  MakefilePlace where = sources.place(step.entry);
  std::string place = place_text(*plan.build, messages_, where);
  Console& console = messages_.console;
  std::string prefix = (place.empty() ? std::string("txmake") : place) + ": ";
  if (!plan.kind->is_compile) {
    write_err(console, prefix + "warning: assemble: file " + echoed(console, name) + " not found; it is passed over\n");
  }
  ++missing_;
  // Relative to the makefile's own folder?
  if (where.makefile > 0 && plan.disk && !name.starts_with('/')) {
    const std::string& makefile = plan.build->makefiles[where.makefile - 1];
    std::string_view folder = makefile_folder(makefile);
    // With "" or "." the joined path would name the same file that was just missed.
    if (!folder.empty() && folder != ".") {
      std::string there = std::string(folder) + "/" + std::string(name);
      if (plan.disk->probe(there.c_str()).exists) {
        if (there_++ == 0) makefile_ = makefile;
        return;
      }
    }
  }
  // Only a source that yields notes uses up the allowance, so names without a hint do not crowd
  // out later ones.
  if (messages_.sources_noted >= noted_sources || !plan.disk) return;
  std::vector<std::string> notes = missing_name_notes(*plan.disk, name, sources);
  if (!notes.empty()) ++messages_.sources_noted;
  for (const std::string& note : notes) write_err(console, prefix + "note: " + echoed(console, note) + "\n");
}

void NameHints::phase_ended() {
  // One source missing in both places is enough to drop the advice: with 3 missing and 2 found
  // beside the makefile, nothing is printed.
  if (missing_ == 0 || there_ < missing_ || messages_.folder_noted) return;
  messages_.folder_noted = true;
  Console& console = messages_.console;
  std::string folder(makefile_folder(makefile_));
  write_err(console, "txmake: the sources are there relative to " + echoed(console, makefile_) + ": run txmake in " +
                         echoed(console, folder) + "\n");
}
