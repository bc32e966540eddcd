#include "process/jobserver.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process/tool_groups.h"

namespace {

// make's words: separated by blanks, a backslash keeps the next character in
// the word. `raw` keeps the backslashes, for words passed on unchanged.
struct Word {
  std::string text, raw;
};

std::vector<Word> split_words(std::string_view flags) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < flags.size()) {
    while (i < flags.size() && (flags[i] == ' ' || flags[i] == '\t' || flags[i] == '\n')) ++i;
    if (i == flags.size()) break;
    Word word;
    while (i < flags.size() && flags[i] != ' ' && flags[i] != '\t' && flags[i] != '\n') {
      if (flags[i] == '\\' && i + 1 < flags.size()) {
        word.raw += flags[i];
        ++i;
      }
      word.text += flags[i];
      word.raw += flags[i];
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool is_auth_word(std::string_view word) {
  return word.starts_with("--jobserver-auth=") || word.starts_with("--jobserver-fds=");
}

bool parse_int(std::string_view text, int& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool is_fifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A read end of its own for the pipe behind fd: opening /proc/self/fd/N of a
// pipe makes a new open file description, so O_NONBLOCK on it leaves the
// one that make and the other clients share as it is. -1 without /proc.
int own_read_end(int fd) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (own >= 0 && !same_file(own, fd)) {
    ::close(own);
    own = -1;
  }
  return own;
}

// Moves fd above standard input, output and error, where a tool's child
// would overwrite it; close-on-exec.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool write_byte(int fd, char byte) {
  while (true) {
    ssize_t n = ::write(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return false;
  }
}

std::string unusable(const JobserverAuth& auth, const std::string& why) {
  return "txmake: warning: jobserver unavailable: " + auth.word + ": " + why + "; going on with txmake's own -j";
}

bool join_pipe(Jobserver& js, const JobserverAuth& auth, std::string& warning) {
  int r = auth.read_fd, w = auth.write_fd;
  int r_flags = r >= 0 ? fcntl(r, F_GETFL) : -1;
  int w_flags = w >= 0 ? fcntl(w, F_GETFL) : -1;
  if (r_flags < 0 || w_flags < 0) {
    // make closes them in a recipe it does not know runs a sub-build.
    warning = unusable(auth, "descriptors not open (add '+' to the make rule that runs txmake)");
    return false;
  }
  if (!is_fifo(r) || !is_fifo(w) || (r_flags & O_ACCMODE) == O_WRONLY || (w_flags & O_ACCMODE) == O_RDONLY) {
    warning = unusable(auth, "descriptors not a pipe's ends");
    return false;
  }
  js.read_fd = r;
  js.write_fd = w;
  js.owns_fds = false;
  js.take_fd = own_read_end(r);
  return true;
}

bool join_fifo(Jobserver& js, const JobserverAuth& auth, std::string& warning) {
  // Open for reading first and without waiting, so that the open for writing
  // finds a reader and does not wait either.
  int r = ::open(auth.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (r < 0) {
    warning = unusable(auth, "cannot open " + auth.path + ": " + std::strerror(errno));
    return false;
  }
  if (!is_fifo(r)) {
    ::close(r);
    warning = unusable(auth, auth.path + " is not a named pipe");
    return false;
  }
  int w = ::open(auth.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (w < 0) {
    int error = errno;
    ::close(r);
    errno = error;
    warning = unusable(auth, "cannot open " + auth.path + ": " + std::strerror(errno));
    return false;
  }
  js.read_fd = r;
  js.write_fd = w;
  js.owns_fds = true;
  js.take_fd = r;  // txmake's own description already
  return true;
}

}  // namespace

Jobserver::~Jobserver() { close_jobserver(*this); }

JobserverAuth parse_jobserver_auth(std::string_view makeflags) {
  JobserverAuth auth;
  for (const Word& word : split_words(makeflags)) {
    if (word.text == "--") break;
    if (!is_auth_word(word.text)) continue;
    auth = JobserverAuth();
    auth.word = word.text;
    std::string_view value = std::string_view(word.text).substr(word.text.find('=') + 1);
    if (value.starts_with("fifo:") && word.text.starts_with("--jobserver-auth=")) {
      auth.path = value.substr(5);
      auth.kind = auth.path.empty() ? JobserverAuth::invalid : JobserverAuth::fifo;
      continue;
    }
    size_t comma = value.find(',');
    if (comma != std::string_view::npos && parse_int(value.substr(0, comma), auth.read_fd) &&
        parse_int(value.substr(comma + 1), auth.write_fd)) {
      auth.kind = JobserverAuth::pipe;
    } else {
      auth.kind = JobserverAuth::invalid;
      auth.read_fd = auth.write_fd = -1;
    }
  }
  return auth;
}

bool join_jobserver(Jobserver& js, std::string_view makeflags, std::string& warning) {
  warning.clear();
  JobserverAuth auth = parse_jobserver_auth(makeflags);
  switch (auth.kind) {
    case JobserverAuth::none: return false;
    case JobserverAuth::invalid: warning = unusable(auth, "not understood"); return false;
    case JobserverAuth::pipe: return join_pipe(js, auth, warning);
    case JobserverAuth::fifo: return join_fifo(js, auth, warning);
  }
  return false;
}

bool create_jobserver(Jobserver& js, int tokens, std::string_view old_makeflags) {
  if (tokens < 0) return false;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  p[0] = above_standard(p[0]);
  p[1] = above_standard(p[1]);
  bool ok = p[0] >= 0 && p[1] >= 0;
#ifdef F_GETPIPE_SZ
  // All tokens must fit, or the write below would wait for a reader forever.
  if (ok && fcntl(p[1], F_GETPIPE_SZ) <= tokens) ok = fcntl(p[1], F_SETPIPE_SZ, tokens + 1) > tokens;
#endif
  for (int i = 0; ok && i < tokens; ++i) ok = write_byte(p[1], '+');
  if (!ok) {
    for (int fd : p)
      if (fd >= 0) ::close(fd);
    return false;
  }
  js.read_fd = p[0];
  js.write_fd = p[1];
  js.server = true;
  js.owns_fds = true;
  js.take_fd = own_read_end(p[0]);

  std::vector<Word> words = split_words(old_makeflags);
  std::string flags, rest;
  size_t i = 0;
  for (; i < words.size() && words[i].text != "--"; ++i) {
    if (is_auth_word(words[i].text)) continue;
    if (!flags.empty()) flags += ' ';
    flags += words[i].raw;
  }
  for (; i < words.size(); ++i) rest += ' ' + words[i].raw;
  js.makeflags = flags + " -j" + std::to_string(tokens + 1) + " --jobserver-auth=" + std::to_string(p[0]) + "," +
                 std::to_string(p[1]) + rest;
  return true;
}

std::vector<int> tool_fds(const Jobserver& js) {
  if (!js.server) return {};
  return {js.read_fd, js.write_fd};
}

bool try_take_token(Jobserver& js) {
  char byte;
  ssize_t n;
  if (js.take_fd >= 0) {
    do {
      n = ::read(js.take_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
  } else {
    // Only the shared description: read only what is there now. Should
    // another client win the byte between the look and a blocking read, the
    // read waits for the next token or the next signal (txmake's handlers do
    // not restart it).
    if (js.read_fd < 0) return false;
    pollfd p = {js.read_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return false;
    int flags = fcntl(js.read_fd, F_GETFL);
    int available = 0;
    if (flags >= 0 && !(flags & O_NONBLOCK) && (ioctl(js.read_fd, FIONREAD, &available) != 0 || available <= 0))
      return false;
    n = ::read(js.read_fd, &byte, 1);
  }
  if (n != 1) return false;
  js.held.push_back(byte);
  note_token_taken(byte);
  return true;
}

void give_token(Jobserver& js) {
  if (js.held.empty()) return;
  // A token that cannot be written back is lost for good; there is no one
  // to hand it to.
  note_token_given();
  write_byte(js.write_fd, js.held.back());
  js.held.pop_back();
}

void return_all_tokens(Jobserver& js) {
  while (!js.held.empty()) give_token(js);
}

int token_wait_fd(const Jobserver& js) { return js.take_fd >= 0 ? js.take_fd : js.read_fd; }

void close_jobserver(Jobserver& js) {
  return_all_tokens(js);
  if (js.take_fd >= 0 && js.take_fd != js.read_fd) ::close(js.take_fd);
  if (js.owns_fds) {
    if (js.read_fd >= 0) ::close(js.read_fd);
    if (js.write_fd >= 0) ::close(js.write_fd);
  }
  js.read_fd = js.write_fd = js.take_fd = -1;
  js.server = js.owns_fds = false;
  js.makeflags.clear();
}
