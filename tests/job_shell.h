#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

// A little job-control shell for tests on a pseudo-terminal. In a session of
// its own, with the terminal as its controlling terminal, it starts txmake as
// a job in a process group of its own, as an interactive shell does, and
// waits for it with WUNTRACED. When the job stops the shell takes the
// terminal back and waits for a command.
struct JobShell {
  pid_t pid = -1;     // the shell
  pid_t job = -1;     // txmake, its process group too
  int reports = -1;   // from the shell, one byte each: 'S' the job stopped,
                      // 'E' and then its exit status (128 + signal when killed)
  int commands = -1;  // to the shell after an 'S': 'C' continues the job in
                      // the foreground (fg), 'B' in the background (bg)

  JobShell() = default;
  JobShell(const JobShell&) = delete;
  JobShell& operator=(const JobShell&) = delete;
  ~JobShell() { stop(); }

  // Kills the shell and the job's group, and closes the pipes.
  void stop();
};

struct Job {
  std::filesystem::path folder;   // the job's working directory
  std::vector<std::string> args;  // after "txmake"
  std::vector<std::string> env;   // its whole environment, NAME=value
  bool foreground = true;         // the job has the terminal from its start
  unsigned alarm_seconds = 60;    // ends a job that hangs
};

// Starts the shell on the pseudo-terminal of `master` and `slave`; closes the
// slave.
void start_job_shell(JobShell& shell, int master, int slave, const Job& job);

// The next byte read from fd; -1 after timeout_ms or at its end.
int next_byte(int fd, int timeout_ms);
