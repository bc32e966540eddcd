#pragma once

#include <string>
#include <string_view>

// The names of the files that belong to a source.
//
// Object, error and dependency file: the source cut right after its first
// '.' (or with a '.' appended when it has none), then the suffix. The search
// for that dot passes over leading "./" and "../" parts, so that a source
// named from another folder keeps its own name. main.c gives main.o;
// src.old/main.c gives src.o; ./main.c gives ./main.o; ../zlib/crc32.c gives
// ../zlib/crc32.o.
std::string derived_name(std::string_view source, std::string_view suffix);
void derived_name_into(std::string& name, std::string_view source, std::string_view suffix);

// The source up to its first dot by that rule (all of it when there is none).
std::string_view derived_stem(std::string_view source);

// The compiler's intermediate assembler file: the source with its last
// character replaced by 's' (util.cpp gives util.cps).
void intermediate_name_into(std::string& name, std::string_view source);
