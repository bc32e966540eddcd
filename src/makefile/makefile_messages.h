#pragma once

#include <string>
#include <string_view>

#include "makefile/build_description.h"
#include "status/console.h"

// The reader's findings (MakefileMessage) as txmake says them. An error
// goes to standard output as every error does, and with its place to
// standard error (report_at in status/console.h); a warning or a note to
// standard error alone.
void report_makefile_messages(Messages& messages, const BuildDescription& build, const MakefileMessages& found);

// The block name that a name that is in no table was likely meant to be, or
// "" when none is close.
std::string_view nearest_block(std::string_view name);

// An option word as written, with each capital of its value (after the
// first '=') marked by a '^', lowered otherwise: "-DGREETING=Hello" gives
// "-dgreeting=^hello", which the tools read as the word was meant.
std::string marked_value(std::string_view word);

// The line on standard error when no name tried for a makefile argument
// could be read: the names tried.
std::string makefile_not_found_note(const Console& console, std::string_view argument);
