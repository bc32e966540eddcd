#include <algorithm>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "phases/derived_names.h"

// The intermediate name can be a source itself (boot.s gives boot.s; main.c
// gives main.s when main.s is listed too), and a source is never deleted.
// Such a name ends in 's', so only the entries ending in 's' are looked up.
void for_each_intermediate(const BuildDescription& build, const std::function<void(const std::string&)>& delete_name) {
  const EntryList& sources = build.list(kind_compile);
  std::vector<std::string_view> s_sources;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].back() == 's') s_sources.push_back(sources[i]);
  }
  std::sort(s_sources.begin(), s_sources.end());
  std::string name;
  for (size_t i = 0; i < sources.size(); ++i) {
    intermediate_name_into(name, sources[i]);
    if (!std::binary_search(s_sources.begin(), s_sources.end(), std::string_view(name))) delete_name(name);
  }
}

void clean_up(RunState& state) {
  if (!state.options.keep) {
    for_each_intermediate(state.build, [](const std::string& name) { ::unlink(name.c_str()); });
  }
  release(state.build);
}
