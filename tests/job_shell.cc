/*
 * Forks a shell process that forks the job in turn, with pipes back to the test. The caller
 * returns once it has the job's pid; the shell then loops in waitpid, reports each stop or the
 * end, and after a stop blocks for a command byte.
 */
#include "job_shell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

void JobShell::stop() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  if (job > 0) {
    kill(-job, SIGKILL);
    job = -1;
  }
  for (int* fd : {&reports, &commands}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void start_job_shell(JobShell& shell, int master, int slave, const Job& job) {
  int reports[2], commands[2], job_pid[2];
  ASSERT_EQ(pipe(reports), 0);
  ASSERT_EQ(pipe(commands), 0);
  ASSERT_EQ(pipe(job_pid), 0);
  std::vector<std::string> argv_text = {"txmake"};
  argv_text.insert(argv_text.end(), job.args.begin(), job.args.end());
  std::vector<std::string> env_text = job.env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  shell.pid = fork();
  if (shell.pid == 0) {
    close(master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    // Taking the terminal back from the background would otherwise stop the shell itself. An
    // ignored signal survives execve, so the job restores the default first.
    signal(SIGTTOU, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      while (job.foreground && tcgetpgrp(slave) != getpgrp()) usleep(1000);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      signal(SIGTTOU, SIG_DFL);
      if (chdir(job.folder.c_str()) != 0) _exit(125);
      alarm(job.alarm_seconds);
      execve(TXMAKE_BINARY, argv.data(), envp.data());
      _exit(126);
    }
    // Parent and child both set the group, so it exists whichever runs first.
    setpgid(child, child);
    if (job.foreground) tcsetpgrp(slave, child);
    (void)!write(job_pid[1], &child, sizeof child);
    while (true) {
      int status = 0;
      if (waitpid(child, &status, WUNTRACED) < 0) _exit(1);
      if (WIFSTOPPED(status)) {
        tcsetpgrp(slave, getpgrp());
        (void)!write(reports[1], "S", 1);
        char command = 0;
        if (read(commands[0], &command, 1) != 1) _exit(1);
        if (command == 'C') tcsetpgrp(slave, child);
        // Comes after the handover, so a job continued by 'C' wakes up already in the foreground.
        kill(-child, SIGCONT);
        continue;
      }
      // Exit status 1 stays 1; death by SIGKILL gives 128 + 9 = 137.
      unsigned char code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      char out[2] = {'E', static_cast<char>(code)};
      (void)!write(reports[1], out, 2);
      // The session leader's exit would hang up the terminal, so it stays until stop() kills it.
      pause();
    }
  }
  close(slave);
  close(reports[1]);
  close(commands[0]);
  close(job_pid[1]);
  shell.reports = reports[0];
  shell.commands = commands[1];
  ASSERT_EQ(read(job_pid[0], &shell.job, sizeof shell.job), (ssize_t)sizeof shell.job);
  close(job_pid[0]);
}

int next_byte(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  unsigned char c = 0;
  // A closed pipe also wakes poll; read then returns 0, giving -1.
  if (poll(&p, 1, timeout_ms) <= 0 || read(fd, &c, 1) != 1) return -1;
  return c;
}
