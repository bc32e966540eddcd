#include "files/names.h"

#include <filesystem>

bool plainly_normal(std::string_view name) {
  return !name.empty() && name[0] != '.' && name.find("/.") == std::string_view::npos &&
         name.find("//") == std::string_view::npos;
}

std::string normal_name(std::string_view name) {
  if (plainly_normal(name)) return std::string(name);
  return std::filesystem::path(name).lexically_normal().string();
}
