// What a makefile's text becomes in a real build: the host toolchain builds
// programs whose behaviour shows the options and names as they were read.
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

namespace {

std::string flags_of_length(size_t length) {
  std::string flags;
  while (flags.size() < length) flags += "-wall ";
  return flags;
}

// The program says which macros its compile defined.
const std::string which_macros =
    "#include <stdio.h>\n"
    "int main(void) {\n"
    "#ifdef EARLY\n  puts(\"early\");\n#endif\n"
    "#ifdef LATE\n  puts(\"late\");\n#endif\n"
    "  return 0;\n}\n";

// A flag that stands past column 255 of the option line changes the
// program, as it would on a short line.
TEST(MakefileText, FlagPastColumn255ReachesTheCompiler) {
  Sandbox box(Tools::host);
  const std::string flags = flags_of_length(300);
  ASSERT_GT(flags.size(), 255u);
  box.write("p.mak", "[globalcompile]\n-dearly " + flags + "-dlate\n[compile]\nmain.c\n[link]\nmain.o\n[output]\nprog\n");
  box.write("main.c", which_macros);
  RunResult result = run_txmake_in(box, {"p"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  int status = -1;
  EXPECT_EQ(run_in(box, "./prog", &status), "early\nlate\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
