/*
 * Words the reader's findings for the user. Each message gets its place and its echoed text, then
 * a severity by kind, and goes out through report_at. Suggestions come from helpers that work on
 * the raw text: the nearest block name, and an option word with its capitals marked.
 */
#include "makefile/makefile_messages.h"

#include "makefile/reader.h"
#include "status/edit_distance.h"

namespace {

// Touches ASCII capitals only, whatever the locale.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view nearest_block(std::string_view name) {
  std::string_view best;
  size_t best_distance = 0;
  // Starting at 1 keeps "null" from being suggested.
  for (BlockKind kind = 1; kind < block_kind_count; ++kind) {
    size_t distance = edit_distance(name, block_table[kind]);
    // The first close name is taken whatever its distance; after that only a strictly smaller one
    // replaces it, so on a tie the earlier table entry stays.
    if (close_enough(block_table[kind].size(), distance) && (best.empty() || distance < best_distance)) {
      best = block_table[kind];
      best_distance = distance;
    }
  }
  return best;
}

std::string marked_value(std::string_view word) {
  std::string text;
  size_t equals = word.find('=');
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    // Without a '=' equals is npos, so nothing is marked. A capital already marked gets no second
    // '^': "-DA=^BC" gives "-da=^b^c".
    if (i > equals && c >= 'A' && c <= 'Z' && word[i - 1] != '^') text.push_back('^');
    text.push_back(lowered(c));
  }
  return text;
}

void report_makefile_messages(Messages& messages, const BuildDescription& build, const MakefileMessages& found) {
  const Console& console = messages.console;
  for (const MakefileMessage& message : found) {
    std::string place = place_text(build, messages, message.place);
    std::string text = echoed(console, message.text);
    switch (message.kind) {
      case MakefileMessage::Kind::block_not_valid: {
        // Compared in its raw form, since echoed text may differ from what was written.
        std::string_view nearest = nearest_block(message.text);
        std::string hint = nearest.empty() ? "" : "did you mean [" + std::string(nearest) + "]?";
        report_at(messages, Severity::error, place, "Block type '" + text + "' is not valid\n", hint);
        break;
      }
      case MakefileMessage::Kind::outside_block:
        report_at(messages, Severity::error, place, "'" + text + "' does not belong in a valid block!\n");
        break;
      case MakefileMessage::Kind::line_cut:
        // The reader puts the block's name in the text of this kind, which is why it stands in
        // brackets.
        report_at(messages, Severity::warning, place,
                  "this line is longer than " + std::to_string(line_piece_length) + " characters: [" + text +
                      "] takes it as entries of at most " + std::to_string(line_piece_length) + " characters each");
        break;
      case MakefileMessage::Kind::value_lowered: {
        std::string as_read;
        for (char c : message.text) as_read.push_back(lowered(c));
        report_at(messages, Severity::note, place,
                  text + " is read as " + echoed(console, as_read) +
                      ": the makefile's text is lowered when read; a ^ keeps the next letter upper case (" +
                      echoed(console, marked_value(message.text)) + ")");
        break;
      }
    }
  }
}

std::string makefile_not_found_note(const Console& console, std::string_view argument) {
  std::string text = "txmake: no makefile ";
  text.append(echoed(console, argument));
  text.append(": tried ");
  size_t count = std::size(makefile_suffixes);
  for (size_t i = 0; i < count; ++i) {
    // With three suffixes the names read "a, b and c"; with two, "a and b".
    if (i > 0) text.append(i + 1 == count ? " and " : ", ");
    text.append(echoed(console, std::string(argument) + std::string(makefile_suffixes[i])));
  }
  text.push_back('\n');
  return text;
}
