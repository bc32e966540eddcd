#pragma once

#include <string>
#include <string_view>

// The names of the files that belong to a source.
//
// Object, error and dependency file: the source cut right after its first
// '.' (or with a '.' appended when it has none), then the suffix. main.c
// gives main.o; src.old/main.c gives src.o; ./main.c gives .o.
std::string derived_name(std::string_view source, std::string_view suffix);
void derived_name_into(std::string& name, std::string_view source, std::string_view suffix);

// The compiler's intermediate assembler file: the source with its last
// character replaced by 's' (util.cpp gives util.cps).
void intermediate_name_into(std::string& name, std::string_view source);
