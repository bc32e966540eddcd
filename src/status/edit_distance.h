#pragma once

#include <cstddef>
#include <string_view>

// Edits (a character inserted, deleted, replaced, or two neighbours swapped)
// that make a into b.
size_t edit_distance(std::string_view a, std::string_view b);

// Whether a name of this many characters that is this many edits from a
// known one was likely meant as that one: one edit from 2 characters on,
// two from 6.
bool close_enough(size_t length, size_t distance);
