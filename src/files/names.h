#pragma once

#include <string>
#include <string_view>

// Names compared as names: "src//x.o", "./src/x.o" and "src/y/../x.o" are
// all "src/x.o". Lexical only: no link is followed.
std::string normal_name(std::string_view name);

// Only repeated '/' taken as one (what the same-objects warning compares).
std::string collapse_slashes(std::string_view text);
bool has_double_slash(std::string_view text);
