/* Fast stand-ins for the benchmark, one program under three names:
 *   txcc [options] SOURCE / txasm [options] SOURCE: write the object of SOURCE
 *     (SOURCE cut after its first dot, then "o");
 *   txlink -f FILE: read FILE and write the file named after "-o" in it.
 * They do the least a tool can, so that the driver's own cost shows. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int touch(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  if (write(fd, "obj\n", 4) != 4) return 1;
  return close(fd) != 0;
}

static int link_from(const char* file) {
  FILE* in = fopen(file, "rb");
  if (!in) return 1;
  char* text = NULL;
  size_t size = 0;
  FILE* mem = open_memstream(&text, &size);
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, mem);
  fclose(in);
  fclose(mem);
  char* out = NULL;
  for (char* word = strtok(text, " "); word; word = strtok(NULL, " ")) {
    if (strcmp(word, "-o") == 0) out = strtok(NULL, " ");
  }
  int status = out ? touch(out) : 1;
  free(text);
  return status;
}

int main(int argc, char** argv) {
  const char* tool = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
  if (strcmp(tool, "txlink") == 0) return argc == 3 ? link_from(argv[2]) : 2;
  if (argc < 2) return 2;
  const char* source = argv[argc - 1];
  const char* dot = strchr(source, '.');
  size_t base = dot ? (size_t)(dot - source) : strlen(source);
  char* object = malloc(base + 3);
  memcpy(object, source, base);
  memcpy(object + base, ".o", 3);
  int status = touch(object);
  free(object);
  return status;
}
