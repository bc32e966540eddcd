#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "phases/run_state.h"

constexpr std::string_view banner =
    "txmake Tarvex Maker version 1.58 (13 Sep 2003)\n"
    "Build driver for the txcc, txasm and txlink cross toolchain\n";

// Sets the flag named by the second character of an argument that begins
// with '-'; any other character is ignored.
void set_option(RunOptions& options, const char* argument);

// What the arguments ask for instead of a build: the first argument that is
// exactly --help, --version or --compdb decides; every other one beginning
// with "--" is an ignored option like any unknown letter.
enum class InfoRequest { none, help, version, compdb };
InfoRequest info_request(int argc, const char* const* argv);

// How many arguments the option in argument takes: 2 for "--trace FILE",
// else 1. Every loop over the arguments steps by it.
int option_width(const char* argument);

// --trace FILE or --trace=FILE, the last one given, into options.trace and
// options.trace_file. False when that one has no file name.
bool trace_request(RunOptions& options, int argc, const char* const* argv);

// The number of -jN: the digits after -j, as many as there are processors
// txmake may run on when there are none or they say 0; at most what the open
// file limit allows.
int job_count(const char* digits);
int usable_processors();

// The most tools txmake runs at once: what the open-file limit allows, and
// at most 4096.
int job_ceiling();

// With -j (more than one at once): joins the jobserver of a make above
// txmake, or makes txmake the server of its own tools. Done before any file
// is opened, since the descriptors a make passes are numbers that txmake's
// own files could take. Looks at the -j options alone.
void set_up_jobserver(RunState& state, int argc, const char* const* argv);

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
int write_compilation_database(RunState& state, int argc, const char* const* argv);

// Calls delete_name with the name of every compile entry's intermediate
// assembler file that the clean-up may delete: the entry with its last
// character replaced by 's', unless that name is itself a compile entry.
void for_each_intermediate(const BuildDescription& build, const std::function<void(const std::string&)>& delete_name);

// Deletes the compiler's intermediate files unless -k, but never one that is
// the same file (device and inode) as a compile or assemble entry; then
// releases the lists.
void clean_up(RunState& state);
