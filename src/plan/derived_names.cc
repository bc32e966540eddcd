#include "plan/derived_names.h"

void derived_name_into(std::string& name, std::string_view source, std::string_view suffix) {
  size_t dot = source.find('.');
  name.assign(source.substr(0, dot == std::string_view::npos ? source.size() : dot));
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
  if (!name.empty()) name.back() = 's';
}
