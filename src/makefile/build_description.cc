/*
 * Stores the entries read from makefiles by block kind, and turns their places into text.
 * add_entry stamps each entry with build.reading, so the reader must keep that up to date.
 */
#include "makefile/build_description.h"

#include "status/console.h"

void EntryList::append(std::string_view text, MakefilePlace place) {
  // Taken before the text goes in: "main.c" then "util.c" start at 0 and 7, the NUL counted.
  starts.push_back(texts.size());
  places.push_back(place);
  texts.append(text);
  texts.push_back('\0');
}

void EntryList::clear() {
  // Swapping with an empty string gives the memory back, which clear() need not do.
  std::string().swap(texts);
  std::vector<size_t>().swap(starts);
  std::vector<MakefilePlace>().swap(places);
}

void add_entry(BuildDescription& build, MakefileMessages& found, BlockKind kind, std::string_view text) {
  if (kind < 1 || kind >= block_kind_count) {
    found.push_back({MakefileMessage::Kind::outside_block, build.reading, std::string(text)});
    return;
  }
  build.list(kind).append(text, build.reading);
}

std::string place_text(const BuildDescription& build, const Messages& messages, MakefilePlace place) {
  // Makefile numbers begin at 1, hence the subtraction below.
  if (place.makefile == 0 || place.makefile > build.makefiles.size()) return "";
  return echoed(messages.console, build.makefiles[place.makefile - 1]) + ":" + std::to_string(place.line);
}

std::string_view first_entry(const EntryList& list) {
  return list.empty() ? std::string_view() : list[0];
}

void release(BuildDescription& build) {
  for (BlockKind kind = 1; kind < block_kind_count; ++kind) build.list(kind).clear();
  build.current_kind = kind_null;
  std::vector<std::string>().swap(build.makefiles);
  build.reading = {};
}
