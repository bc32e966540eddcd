/* txmake_bench_measure REPORT PROGRAM [ARGS...]: runs PROGRAM, waits for it
 * and writes "SECONDS MAX_RSS_KB STATUS\n" to the file REPORT.
 *
 * The benchmark runs every tool through this small program instead of
 * starting it itself: a process started with vfork or fork carries the peak
 * resident set of the process that started it through exec, so a tool
 * started by the benchmark (whose own set grows to many megabytes while it
 * generates projects) would never show less than the benchmark's. Started
 * from here, a tool shows at least this program's set (about 1 MB) and
 * otherwise its own, or that of its largest child. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int status = -1;
  struct rusage usage = {0};
  if (posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ) == 0) {
    int wait_status;
    if (wait4(pid, &wait_status, 0, &usage) == pid) {
      status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  FILE* report = fopen(argv[1], "w");
  if (!report) return 2;
  fprintf(report, "%.9f %ld %d\n", seconds, usage.ru_maxrss, status);
  return fclose(report) == 0 ? 0 : 2;
}
