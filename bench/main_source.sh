# Sourced by the benches that generate a project of sources f0.c ... fN-1.c,
# each defining long fI(int n): main_source N prints a main.c that calls
# each of them and prints the sum, so that each built program can be checked.
main_source() {
  local i
  printf '#include <stdio.h>\n'
  for ((i = 0; i < $1; i++)); do printf 'long f%d(int n);\n' "$i"; done
  printf 'int main(void) {\n  long sum = 0;\n'
  for ((i = 0; i < $1; i++)); do printf '  sum += f%d(3);\n' "$i"; done
  printf '  printf("%%ld\\n", sum);\n  return 0;\n}\n'
}
