#include "deps/depfile.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Length of the backslash-newline at p (LF or CR LF), or 0.
size_t continuation_at(const char* p, const char* end) {
  if (p >= end || *p != '\\') return 0;
  if (p + 1 < end && p[1] == '\n') return 2;
  if (p + 2 < end && p[1] == '\r' && p[2] == '\n') return 3;
  return 0;
}

// True when the ':' at p ends a list of targets.
bool is_separator_colon(const char* p, const char* end) {
  if (*p != ':') return false;
  const char* next = p + 1;
  return next == end || is_blank(*next) || *next == '\n' || continuation_at(next, end) > 0;
}

// Characters that stand for themselves anywhere in a name.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = true;
    for (unsigned char c : {' ', '\t', '\r', '\n', ':', '$', '\\', '\0'}) plain[c] = false;
  }
};
constexpr PlainTable plain_table;

bool is_plain(char c) { return plain_table.plain[static_cast<unsigned char>(c)]; }

char* put_backslashes(char* out, size_t count) {
  std::memset(out, '\\', count);
  return out + count;
}

// The text is unescaped in place: a name never takes more room than its
// escaped form, and the character that ends it is read before its NUL is
// written over it. buffer[length] must exist.
DepfileStatus split_rules(Depfile& file) {
  file.names.clear();
  file.rules.clear();
  char* p = file.buffer.data();
  char* const end = p + file.length;
  if (std::memchr(p, '\0', file.length) != nullptr) return DepfileStatus::malformed;

  size_t rule_start = 0;
  size_t first_prerequisite = 0;
  bool after_colon = false;
  // Ends the logical line: false when it held names but no ':'.
  auto end_line = [&]() {
    if (after_colon) {
      file.rules.push_back({rule_start, first_prerequisite, file.names.size()});
    } else if (file.names.size() > rule_start) {
      return false;
    }
    rule_start = file.names.size();
    after_colon = false;
    return true;
  };

  for (;;) {
    while (p < end) {
      if (is_blank(*p)) {
        ++p;
      } else if (size_t n = continuation_at(p, end)) {
        p += n;
      } else {
        break;
      }
    }
    if (p == end || *p == '\n') {
      if (!end_line()) return DepfileStatus::malformed;
      if (p == end) break;
      ++p;
      continue;
    }
    if (!after_colon && is_separator_colon(p, end)) {
      if (file.names.size() == rule_start) return DepfileStatus::malformed;
      after_colon = true;
      first_prerequisite = file.names.size();
      ++p;
      continue;
    }

    // One name, from p up to a blank, a line end, a continuation or the
    // ':' that ends the targets.
    char* const start = p;
    char* out = p;
    bool ends_line = false;
    bool ends_targets = false;
    for (;;) {
      if (p == end) break;
      char c = *p;
      if (is_plain(c)) {
        char* run_end = p + 1;
        while (run_end < end && is_plain(*run_end)) ++run_end;
        size_t run = static_cast<size_t>(run_end - p);
        if (out != p) std::memmove(out, p, run);
        out += run;
        p = run_end;
        continue;
      }
      if (is_blank(c)) {
        ++p;
        break;
      }
      if (c == '\n') {
        ends_line = true;
        ++p;
        break;
      }
      if (c == ':' && !after_colon && is_separator_colon(p, end)) {
        ends_targets = true;
        ++p;
        break;
      }
      if (c == '$') {
        *out++ = '$';
        p += p + 1 < end && p[1] == '$' ? 2 : 1;
        continue;
      }
      if (c != '\\') {  // a ':' that does not end the targets
        *out++ = c;
        ++p;
        continue;
      }
      char* run_end = p;
      while (run_end < end && *run_end == '\\') ++run_end;
      size_t run = static_cast<size_t>(run_end - p);
      char next = run_end < end ? *run_end : '\0';
      if (next == ' ' || next == '\t') {
        out = put_backslashes(out, run / 2);
        if (run % 2 == 1) {
          *out++ = next;
          p = run_end + 1;
          continue;
        }
        p = run_end + 1;
        break;
      }
      if (next == '#') {
        out = put_backslashes(out, run - 1);
        *out++ = '#';
        p = run_end + 1;
        continue;
      }
      if (size_t n = continuation_at(run_end - 1, end)) {
        out = put_backslashes(out, run - 1);
        p = run_end - 1 + n;
        break;
      }
      out = put_backslashes(out, run);
      p = run_end;
    }
    // A name starts on a character that the loop keeps, so it is never empty.
    file.names.emplace_back(start, static_cast<size_t>(out - start));
    *out = '\0';
    if (ends_targets) {
      after_colon = true;
      first_prerequisite = file.names.size();
    }
    if (ends_line && !end_line()) return DepfileStatus::malformed;
  }
  return file.rules.empty() ? DepfileStatus::empty : DepfileStatus::ok;
}

// A file that is not ok leaves no rule behind.
DepfileStatus parse_buffer(Depfile& file) {
  DepfileStatus status = split_rules(file);
  if (status != DepfileStatus::ok) {
    file.names.clear();
    file.rules.clear();
  }
  return status;
}

}  // namespace

DepfileStatus parse_depfile(Depfile& file, std::string_view text) {
  if (file.buffer.size() < text.size() + 1) file.buffer.resize(text.size() + 1);
  std::memcpy(file.buffer.data(), text.data(), text.size());
  file.length = text.size();
  return parse_buffer(file);
}

DepfileStatus read_depfile(Disk& disk, Depfile& file, const char* path, const FileIdentity* skip) {
  file.names.clear();
  file.rules.clear();
  file.length = 0;
  // The file's status is asked for only when the text does not parse (perhaps
  // it is no regular file, or the source itself) or does not fit the buffer.
  switch (disk.read(path, file.buffer, file.length, depfile_size_limit, skip)) {
    case ReadStatus::absent: return DepfileStatus::none;
    case ReadStatus::unreadable: return DepfileStatus::unreadable;
    case ReadStatus::too_large: return DepfileStatus::malformed;
    case ReadStatus::read: break;
  }
  DepfileStatus status = parse_buffer(file);
  if (status != DepfileStatus::ok && disk.passed_over(path, skip)) {
    file.names.clear();
    file.rules.clear();
    return DepfileStatus::none;
  }
  return status;
}

void prerequisites_for(const Depfile& file, std::string_view object, std::vector<std::string_view>& prerequisites) {
  prerequisites.clear();
  bool named = false;
  for (const DepfileRule& rule : file.rules) {
    bool names_object = false;
    for (size_t i = rule.first_target; i < rule.first_prerequisite && !names_object; ++i) {
      names_object = file.names[i] == object;
    }
    if (!names_object) continue;
    named = true;
    prerequisites.insert(prerequisites.end(), file.names.begin() + static_cast<std::ptrdiff_t>(rule.first_prerequisite),
                         file.names.begin() + static_cast<std::ptrdiff_t>(rule.end));
  }
  if (!named && !file.rules.empty()) {
    const DepfileRule& first = file.rules.front();
    prerequisites.assign(file.names.begin() + static_cast<std::ptrdiff_t>(first.first_prerequisite),
                         file.names.begin() + static_cast<std::ptrdiff_t>(first.end));
  }
}
