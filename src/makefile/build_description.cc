#include "makefile/build_description.h"

#include "status/console.h"

void EntryList::append(std::string_view text) {
  starts.push_back(texts.size());
  texts.append(text);
  texts.push_back('\0');
}

void EntryList::clear() {
  std::string().swap(texts);
  std::vector<size_t>().swap(starts);
}

void add_entry(BuildDescription& build, Messages& messages, BlockKind kind, std::string_view text) {
  if (kind < 1 || kind >= block_kind_count) {
    report_error(messages, {"'", echoed(messages.console, text), "' does not belong in a valid block!\n"});
    return;
  }
  build.list(kind).append(text);
}

std::string_view first_entry(const EntryList& list) {
  return list.empty() ? std::string_view() : list[0];
}

void release(BuildDescription& build) {
  for (BlockKind kind = 1; kind < block_kind_count; ++kind) build.list(kind).clear();
  build.current_kind = kind_null;
}
