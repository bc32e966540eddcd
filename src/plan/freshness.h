#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "files/disk.h"
#include "files/record.h"
#include "plan/depfile_cache.h"

// Why a source is rebuilt.
enum class Reason : unsigned char {
  none,                     // it is not
  forced,                   // -f
  no_source_time,           // the source opened, but its status could not be had
  no_object,                // the object does not exist
  object_not_newer,         // the object is not at least one second newer than the source
  depfile_unreadable,       // the dependency file exists but cannot be read
  depfile_empty,            // ... holds no rule
  depfile_malformed,        // ... does not parse
  prerequisite_missing,     // a prerequisite it names does not exist
  prerequisite_not_older,   // a prerequisite is not at least one second older than the object
  // From the object's build record:
  command_changed,          // the command differs from the one that made the object
  object_rewritten,         // the object's time or size differ: written after its last finished run
  source_replaced,          // the source's time or size differ: not the file the object was made from
  unfinished,               // the object's last run did not succeed
  source_not_before_build,  // the source is not surely older than its last run's start
  prerequisite_not_before_build,  // ... a prerequisite of the dependency file, likewise
  prerequisites_changed,    // the prerequisites' digest differs from the record's
};

// How a phase reads build records (files/record.h): the record of every
// object that exists is read, whatever the times say.
struct RecordRule {
  CommandHash command_head;  // the hash of the command up to the source's name
  bool durations = false;    // also read the record of each source that runs, for its run's duration
  // A record whose digests kept an object that the times alone would have
  // rebuilt takes the files' new times (not in a dry run).
  bool refresh = false;
};

// Why a source is rebuilt, as a step of the plan keeps it: a plan of every
// source (a dry run of -f) holds one for each.
struct Why {
  Reason reason = Reason::none;
  long long seconds = 0;       // object_not_newer: object minus source; prerequisite_not_older: object minus prerequisite
  std::string prerequisite;    // the prerequisite named by the reason
  bool rebuild() const { return reason != Reason::none; }
};

struct Verdict : Why {
  long long recorded_run = -1; // the last run's duration from the record, microseconds, when one was read
  // Not rebuilt although the times alone would have: the first file that
  // moved (the source, a prerequisite, or with touched_object the object)
  // holds what the object was built from.
  std::string touched;
  bool touched_object = false;
};

// Whether an existing source is rebuilt: always with force, otherwise when
// its object (named into object) is missing or not at least one second newer
// than the source, or else when its dependency file (the object's name with
// d for o) says so: it cannot be read or parsed, or is empty, or a
// prerequisite that counts for the object is missing or not at least one
// second older than the object. No dependency file, or one that is not a
// regular file or is the source itself, adds nothing; nor does a
// prerequisite that is the dependency file itself. With records, an object
// with a record of its own source is judged by it instead of by the times
// of object and source: a pending record, another command, an object or a
// source whose time or size differ, or a source not surely older than the
// recorded run's start rebuild it; a record that matches keeps it, and then
// (format 2) each prerequisite of the dependency file must be surely older
// than that start (files/record.h, written_before) in place of a second
// older than the object. No record, one that cannot be read, or the record
// of another entry that makes the same object, leaves the rule above as it
// is. A record with the contents' digests, where a file may have moved (its
// time, size, status change time or identity say so, or it is not surely
// older than the run's start), hashes that file (the prerequisites all
// together): the digests that match keep the object, and with refresh the
// record takes the new times; one that differs, or a file that cannot be
// read, leaves the verdict above.
// One digest over the prerequisites of a dependency file as they are now,
// in its order, each name and its digest (the source and the dependency
// file itself left out); empty when one cannot be read. Each file is hashed
// once while the cache keeps it.
std::optional<Digest> prerequisites_digest(Disk& disk, const std::vector<std::string_view>& names,
                                           std::string_view source, std::string_view depfile, DependencyCache& cache);

Verdict judge_freshness(Disk& disk, std::string_view source, const SourceProbe& probe, bool force, std::string& object,
                        DependencyCache& cache, const RecordRule* records = nullptr);
