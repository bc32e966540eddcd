#include "files/names.h"

#include <filesystem>

namespace {

// A name with no "." or ".." part and no empty one is already normal (most
// names are), and needs no path parsed.
bool plainly_normal(std::string_view name) {
  return !name.empty() && name[0] != '.' && name.find("/.") == std::string_view::npos &&
         name.find("//") == std::string_view::npos;
}

}  // namespace

std::string normal_name(std::string_view name) {
  if (plainly_normal(name)) return std::string(name);
  return std::filesystem::path(name).lexically_normal().string();
}

bool has_double_slash(std::string_view text) { return text.find("//") != std::string_view::npos; }

std::string collapse_slashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}
