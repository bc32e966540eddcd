#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/disk.h"
#include "makefile/build_description.h"
#include "report/json.h"

// The compilation database (compile_commands.json) that editors and their
// language servers read: what txmake would run for each source, without
// running it.

// The words /bin/sh makes of command when it is a single simple command
// whose words need only blanks, quotes and backslashes to be told apart.
// False when the shell would do more with it (an unquoted ; | & < > ( ) $ `
// * ? [ or newline, a word starting with # or ~, "$" or "`" within double
// quotes, an unterminated quote or a trailing backslash): then its words
// cannot be known without running it.
bool shell_words(std::string_view command, std::vector<std::string>& words);

// The database for every compile entry, then every assemble entry, in
// makefile order, that exists as a source (opens for reading without
// blocking, and is not a folder), whether or not its object is fresh.
// directory is the absolute folder txmake runs in. Entries are tested
// relative to the current folder.
//
// The layout is fixed, so that a line-based tool can rewrite it: "[", one
// object per line, "]", each line ending in a line feed, objects separated
// by a ',' at the end of their line. Each object holds, in this order,
// "directory", "file" (the entry), "output" (the object), "command" (the
// line txmake hands the shell, without the redirection into the log) and,
// when shell_words can tell them, "arguments" (its words). No JSON string
// holds a line feed, as append_json_string escapes it.
std::string compilation_database(Disk& disk, const BuildDescription& build, std::string_view directory);
