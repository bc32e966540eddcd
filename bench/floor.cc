// The least work a driver can do for each source, as a floor for the
// benchmark: txmake_floor MODE LIST, where LIST holds one source a line.
//   stat:        open and close the source, stat it, stat its object
//   stat-delete: the same, then delete its intermediate assembler file
//   build:       the same as stat, then start the compiler through the
//                shell for each source, and the linker on txmake.tmp
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: txmake_floor stat|stat-delete|build LIST\n");
    return 2;
  }
  std::string mode = argv[1];
  std::ifstream list(argv[2]);
  std::vector<std::string> sources;
  for (std::string line; std::getline(list, line);) sources.push_back(line);

  std::string object, intermediate, command, link_args;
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
