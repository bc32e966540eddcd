// The least work a driver can do for each source, as a floor for the
// benchmark: txmake_floor MODE LIST, where LIST holds one source a line.
//   stat:        open and close the source, stat it, stat its object
//   stat-delete: the same, then delete its intermediate assembler file
//   build:       the same as stat, then start the compiler through the
//                shell for each source, and the linker on txmake.tmp
//   stat-deps:   the same as stat, then read the source's dependency file
//                (its first-dot name with suffix d) in one open and read,
//                and stat every distinct name in it but the source once
//   stat-threads: the calls of stat, made over as many threads as txmake's
//                probe uses for that many sources, in blocks as it takes
//                them
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plan/probe_pool.h"
#include "process/processors.h"

namespace {

// open, close, stat the source, stat its object: each source's calls.
bool fresh_by_stat(const std::string& source, std::string& object) {
  int fd = open(source.c_str(), O_RDONLY);
  if (fd < 0) return false;
  close(fd);
  struct stat s, o;
  stat(source.c_str(), &s);
  object.assign(source, 0, source.find('.') + 1).append("o");
  return stat(object.c_str(), &o) == 0 && o.st_mtime > s.st_mtime;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: txmake_floor stat|stat-delete|build|stat-deps|stat-threads LIST\n");
    return 2;
  }
  std::string mode = argv[1];
  std::ifstream list(argv[2]);
  std::vector<std::string> sources;
  for (std::string line; std::getline(list, line);) sources.push_back(line);

  if (mode == "stat-threads") {
    unsigned threads = probe_threads(sources.size());
    size_t block = sources.size() / (size_t{threads} * 4);
    std::vector<size_t> fresh(threads, 0);
    run_blocks(sources.size(), block == 0 ? 1 : block, threads, [&](unsigned thread, size_t first, size_t end) {
      std::string object;
      for (size_t i = first; i < end; ++i) fresh[thread] += fresh_by_stat(sources[i], object);
    });
    size_t all = 0;
    for (size_t n : fresh) all += n;
    return all == sources.size() ? 0 : 1;
  }

  std::string object, intermediate, command, link_args, depfile, buffer;
  // Names in dependency files, stat'ed once.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, time_t, Hash, std::equal_to<>> seen;
  for (const std::string& source : sources) {
    int fd = open(source.c_str(), O_RDONLY);
    if (fd < 0) continue;
    close(fd);
    struct stat s, o;
    stat(source.c_str(), &s);
    object.assign(source, 0, source.find('.') + 1).append("o");
    bool fresh = stat(object.c_str(), &o) == 0 && o.st_mtime > s.st_mtime;
    if (mode == "stat-delete") {
      intermediate = source;
      intermediate.back() = 's';
      unlink(intermediate.c_str());
    }
    if (mode == "stat-deps" && fresh) {
      depfile.assign(source, 0, source.find('.') + 1).append("d");
      int dfd = open(depfile.c_str(), O_RDONLY);
      if (dfd < 0) return 1;
      buffer.resize(64 * 1024);
      ssize_t got = read(dfd, buffer.data(), buffer.size());
      close(dfd);
      if (got <= 0 || static_cast<size_t>(got) == buffer.size()) return 1;
      std::string_view text(buffer.data(), static_cast<size_t>(got));
      // The names of the bench's files need no unescaping: split at blanks.
      // The source's own time is known already.
      size_t colon = text.find(": ");
      for (size_t pos = colon + 2; pos < text.size();) {
        size_t stop = text.find_first_of(" \n", pos);
        if (stop == std::string::npos) stop = text.size();
        std::string_view name = text.substr(pos, stop - pos);
        if (!name.empty() && name[0] != '\\' && name != source) {
          auto at = seen.find(name);
          if (at == seen.end()) {
            at = seen.emplace(std::string(name), 0).first;
            struct stat h;
            at->second = stat(at->first.c_str(), &h) == 0 ? h.st_mtime : 0;
          }
          if (at->second == 0 || at->second >= o.st_mtime) fresh = false;
        }
        pos = stop + 1;
      }
    }
    if (mode == "build" && !fresh) {
      command = "txcc " + source + " > txmakecomp.log";
      if (std::system(command.c_str()) != 0) return 1;
    }
    link_args.append(object).append(" ");
  }
  if (mode == "build") {
    link_args.append("-o out.bin ");
    std::ofstream("txmake.tmp", std::ios::binary) << link_args;
    if (std::system("txlink -f txmake.tmp > txmakelink.log") != 0) return 1;
    unlink("txmake.tmp");
  }
  return 0;
}
