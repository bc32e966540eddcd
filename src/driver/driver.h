#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/options.h"
#include "files/disk.h"
#include "phases/run_state.h"
#include "watch/watcher.h"

constexpr std::string_view banner =
    "txmake Tarvex Maker version 1.58 (13 Sep 2003)\n"
    "Build driver for the txcc, txasm and txlink cross toolchain\n";

// With -j (more than one at once): joins the jobserver of a make above
// txmake, or makes txmake the server of its own tools. Done before any file
// is opened, since the descriptors a make passes are numbers that txmake's
// own files could take.
void set_up_jobserver(RunState& state);

// Reads the makefile named by argument, tried as it is and with ".m", ".mak"
// and ".make" appended; reports it when none of them can be opened.
void load_makefile(RunState& state, const char* argument);

// The whole run: banner, usage (no argument or --help), nothing more
// (--version) or arguments and phases, clean-up. Returns the
// exit status: 0, 1 when an error was reported or output was lost, 130 after
// an interrupt, 128 + the signal's number after SIGTERM or SIGHUP.
int run_txmake(RunState& state, int argc, const char* const* argv);

// --compdb: reads the makefiles, reporting their errors on standard error,
// and writes the compilation database alone to standard output; runs,
// writes and deletes nothing. Returns the exit status as run_txmake does.
int write_compilation_database(RunState& state, const CommandLine& line);

// Takes the working folder for the run (an flock on the folder itself, so
// no file is made): two runs in one folder would write the same txmake.tmp
// and logs. A second run waits for the first, saying so once on standard
// error, until it has it or an interrupt comes. A txmake that a tool of the
// holder started (the holder is among its ancestors) would wait for ever: it
// says so and gives up at once. False when it gave up; then the run builds
// and cleans up nothing. A file system without locks is used as it is.
bool take_working_folder(RunState& state);
void give_back_working_folder(RunState& state);

// Calls delete_name with the name of every compile entry's intermediate
// assembler file that the clean-up may delete: the entry with its last
// character replaced by 's', unless that name is itself a compile entry.
void for_each_intermediate(const BuildDescription& build, const std::function<void(const std::string&)>& delete_name);

// Deletes the compiler's intermediate files unless -k, but never one that is
// the same file (device and inode) as a compile or assemble entry; then
// releases the lists.
void delete_intermediate_files(RunState& state);

// --clean: the files that a build of the makefiles read into state writes
// (phases/build_files.h) and that exist, but never a compile or assemble
// entry or a makefile of the run, however either is spelt: the files are
// compared. Nothing whose name is not derived from a listed entry.
std::vector<std::string> files_to_clean(Disk& disk, const RunState& state);

// Removes them: with -d one "clean: NAME" line on standard output for each,
// otherwise their count on standard error; with -n removes nothing and
// prints the lines.
// After a makefile error nothing is removed.
void clean_build_files(RunState& state);

// What a build leaves for --watch, taken before the clean-up releases the
// lists: the files whose change calls for another build, and the files the
// build writes (phases/build_files.h).
struct BuildFiles {
  std::vector<std::string> read;
  std::vector<std::string> written;
};

// One build as line says (its --watch and command aside), after the banner
// and the warnings of the command line: reads the makefiles, runs the
// phases, cleans up, and fills files when given. Returns the exit status as
// run_txmake does.
int build_once(RunState& state, const CommandLine& line, BuildFiles* files = nullptr);

// Whether --watch has files to watch: a makefile is named, and nothing but a
// build is asked for (no --help, --version, --compdb or --clean). Otherwise
// the run is one ordinary run.
bool watches_files(const CommandLine& line);

// --watch: prints the banner and the warnings of the command line once, then
// builds as line says, waits for a change of the files the build read
// (phases/build_files.h) and builds again, until an interrupt; after each
// build that succeeds it runs line.command, if any. Each build prints what
// it alone would print after the banner; between builds one line on
// standard error, when that is a terminal. Returns the exit status: 130
// after an interrupt, 1 when inotify cannot be had or standard output can no
// longer be written (settings.out.failed is then set). inotify is reached
// through calls.
int watch_and_build(Console& settings, const CommandLine& line, const InotifyCalls& calls = system_inotify_calls());
