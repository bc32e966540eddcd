/*
 * Works out the names by cutting text alone, without looking at the disk. Both forms of
 * derived_name rest on derived_stem, which starts its search for a dot behind the leading dot
 * parts.
 */
#include "plan/derived_names.h"

namespace {

// The length of the leading "./" and "../" parts (each with all the '/' after it).
size_t leading_dot_parts(std::string_view source) {
  size_t at = 0;
  while (true) {
    size_t dots = 0;
    while (dots < 2 && at + dots < source.size() && source[at + dots] == '.') ++dots;
    // Dots not followed by '/' belong to the name itself: for "..c" this returns 0, the stem is
    // empty and the object is ".o".
    if (dots == 0 || at + dots >= source.size() || source[at + dots] != '/') return at;
    at += dots;
    while (at < source.size() && source[at] == '/') ++at;
  }
}

}  // namespace

std::string_view derived_stem(std::string_view source) {
  size_t dot = source.find('.', leading_dot_parts(source));
  return source.substr(0, dot == std::string_view::npos ? source.size() : dot);
}

void derived_name_into(std::string& name, std::string_view source, std::string_view suffix) {
  name.assign(derived_stem(source));
  name.push_back('.');
  name.append(suffix);
}

std::string derived_name(std::string_view source, std::string_view suffix) {
  std::string name;
  derived_name_into(name, source, suffix);
  return name;
}

void intermediate_name_into(std::string& name, std::string_view source) {
  name.assign(source);
  // back() must not be called on an empty string.
  if (!name.empty()) name.back() = 's';
}
