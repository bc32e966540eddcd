#pragma once

#include <string_view>

// Writes all of text to fd at once, blocking; false when a write fails.
bool write_all(int fd, std::string_view text);
