#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct Messages;

// Position in the block table; 0 means no valid block is open.
using BlockKind = int;

constexpr BlockKind kind_null = 0;
constexpr BlockKind kind_compile = 1;
constexpr BlockKind kind_assemble = 2;
constexpr BlockKind kind_link = 3;
constexpr BlockKind kind_link_libraries = 4;
constexpr BlockKind kind_output = 5;
constexpr BlockKind kind_global_compile = 6;
constexpr BlockKind kind_global_assemble = 7;
constexpr BlockKind kind_global_link = 8;
constexpr int block_kind_count = 9;

inline constexpr std::array<std::string_view, block_kind_count> block_table = {
    "null",          "compile",       "assemble",       "link",      "linklibraries",
    "output",        "globalcompile", "globalassemble", "globallink",
};

// Where a makefile line stands: the makefile (a position in
// BuildDescription::makefiles, from 1) and its line, from 1; 0 when not
// known (text that came from no file).
struct MakefilePlace {
  uint32_t makefile = 0;
  uint32_t line = 0;
};

// An ordered list of entry texts. All texts of one list live in one string,
// each followed by a NUL, so an entry can be handed to a system call as it
// is and a list of 100,000 entries costs little more than its text.
struct EntryList {
  std::string texts;
  std::vector<size_t> starts;
  std::vector<MakefilePlace> places;  // of each entry

  size_t size() const { return starts.size(); }
  bool empty() const { return starts.empty(); }
  std::string_view operator[](size_t i) const {
    size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : texts.size() - 1;
    return std::string_view(texts).substr(starts[i], end - starts[i]);
  }
  // NUL-terminated form of entry i.
  const char* c_str(size_t i) const { return texts.c_str() + starts[i]; }
  void append(std::string_view text, MakefilePlace place = {});
  MakefilePlace place(size_t i) const { return i < places.size() ? places[i] : MakefilePlace{}; }
  void clear();
};

struct BuildDescription {
  // Indexed by BlockKind; lists[0] is never filled.
  std::array<EntryList, block_kind_count> lists;
  BlockKind current_kind = kind_null;
  // The makefiles read, by their names as opened, and the line being read.
  std::vector<std::string> makefiles;
  MakefilePlace reading;

  EntryList& list(BlockKind kind) { return lists[kind]; }
  const EntryList& list(BlockKind kind) const { return lists[kind]; }
};

// What reading found wrong or worth a word in a makefile's text, at the
// place of the line being read. The reader hands these back; the driver
// reports them (makefile/makefile_messages.h).
struct MakefileMessage {
  enum class Kind {
    block_not_valid,  // error: a header whose name is in no table; text is the name
    outside_block,    // error: an entry while no valid block is open; text is the entry
    line_cut,         // warning: a line of a list block read in pieces; text is its first piece
    value_lowered,    // note: an option value written with capitals; text is the word as written
  };
  Kind kind;
  MakefilePlace place;
  std::string text;
};
using MakefileMessages = std::vector<MakefileMessage>;

// Appends text to the list of kind; outside a valid block, adds that to
// found instead.
void add_entry(BuildDescription& build, MakefileMessages& found, BlockKind kind, std::string_view text);

// "FILE:LINE" of a place, the makefile's name as txmake echoes it; "" when
// the place is not known.
std::string place_text(const BuildDescription& build, const Messages& messages, MakefilePlace place);

// The first entry of a list whose first entry alone is used, or "" when the
// list is empty (entries are never empty, so "" is unambiguous).
std::string_view first_entry(const EntryList& list);

void release(BuildDescription& build);
