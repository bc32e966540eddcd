#pragma once

#include <string_view>
#include <sys/types.h>

// Files that a tool run may leave half-made (its object), noted for the
// guard of the tool groups (process/guard.h): should txmake end
// without ending its tools (SIGKILL), the guard, once it has ended them,
// deletes each noted file that differs from its note (a new identity, time or
// size, or a file where there was none). The notes are kept in an unlinked
// temporary file that txmake and the guard share; nothing is left behind.

// A file as it was before the run: exists false when there was none.
struct FileBefore {
  bool exists = false;
  unsigned long long dev = 0, ino = 0;
  long long mtime_ns = 0, size = 0;
  bool operator==(const FileBefore&) const = default;  // the file did not change
};

// Notes name before its run starts; the note, or -1 when none can be kept
// (no guard, no temporary file). Starts the guard if it is not there yet.
long long note_in_flight(std::string_view name, const FileBefore& before);
// Once txmake has dealt with the file itself.
void drop_in_flight(long long note);

// For the guard: the notes' file, made at the first call (-1 when it cannot
// be made); and, in the guard once txmake and its tools are gone, the
// deletions. The latter uses system calls only.
int in_flight_notes();
void delete_changed_in_flight(int notes);
