#include "files/names.h"

#include <filesystem>

bool plainly_normal(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  // No "/." and no "//": one pass, as this is asked of every entry.
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i - 1] == '/' && (name[i] == '.' || name[i] == '/')) return false;
  }
  return true;
}

std::string normal_name(std::string_view name) {
  if (plainly_normal(name)) return std::string(name);
  return std::filesystem::path(name).lexically_normal().string();
}
