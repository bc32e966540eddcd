#pragma once

#include <string>
#include <string_view>

// Names compared as names: "src//x.o", "./src/x.o" and "src/y/../x.o" are
// all "src/x.o". Lexical only: no link is followed.
std::string normal_name(std::string_view name);

// True for a name that normal_name gives back as it is (no "." or ".." part,
// no empty one): most names, told without parsing a path.
bool plainly_normal(std::string_view name);
