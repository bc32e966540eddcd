#include <algorithm>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "driver/run_state.h"

// The intermediate name of a compile entry is the entry with its last
// character replaced by 's' (main.c gives main.s). That name can be a source
// itself (boot.s gives boot.s; main.c gives main.s when main.s is listed
// too), and a source is never deleted. Such a name ends in 's', so only the
// compile entries ending in 's' need to be looked at.
void clean_up(RunState& state) {
  const EntryList& sources = state.build.list(kind_compile);
  if (!state.options.keep && !sources.empty()) {
    std::vector<std::string_view> s_sources;
    for (size_t i = 0; i < sources.size(); ++i) {
      if (sources[i].back() == 's') s_sources.push_back(sources[i]);
    }
    std::sort(s_sources.begin(), s_sources.end());
    std::string name;
    for (size_t i = 0; i < sources.size(); ++i) {
      name.assign(sources[i]);
      name.back() = 's';
      if (std::binary_search(s_sources.begin(), s_sources.end(), std::string_view(name))) continue;
      ::unlink(name.c_str());
    }
  }
  release(state.build);
}
