#pragma once

#include <string>
#include <string_view>

#include "plan/freshness.h"

// One line, without its line feed, that says why: "main.o does not exist",
// "main.c is newer than main.o by 3 s", "greet.h, named in main.d, is newer
// than main.o by 1 s", "main.d cannot be read", "-f", "the command changed",
// "main.o was written after its last build", "main.c is not the file main.o
// was built from".
std::string explain(std::string_view source, std::string_view object, const Verdict& verdict);
