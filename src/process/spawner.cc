/*
 * Runs start_subprocess for queued requests on one worker thread and hands the results back.
 * submit queues work under the mutex, serve starts each command and stores its result, and
 * take_done collects the results after a byte in the pipe has made ready_fd readable. The
 * destructor lets the queue run empty before it joins.
 */
#include "process/spawner.h"

#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "process/signals.h"

Spawner::Spawner() {
  if (pipe2(ready_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ready_[0] = ready_[1] = -1;
    return;
  }
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so everything is blocked before it exists, and the
  // caller's mask returns afterwards.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    // No thread (a limit on processes or on memory): not ok().
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Spawner::~Spawner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (int fd : ready_)
    if (fd >= 0) ::close(fd);
}

void Spawner::submit(Request request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(request));
    ++busy_;
  }
  changed_.notify_all();
}

std::vector<Spawner::Done> Spawner::take_done() {
  // The pipe first: a start done after this read writes to it again.
  char bytes[256];
  while (ready_[0] >= 0 && ::read(ready_[0], bytes, sizeof bytes) > 0) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Done> done;
  done.swap(done_);
  return done;
}

void Spawner::finish_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return busy_ == 0; });
}

void Spawner::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    // Empty here means ending_ is set; queued requests are still served first.
    if (queue_.empty()) return;
    Request request = std::move(queue_.front());
    queue_.pop_front();
    // Starting without the lock lets submit and take_done proceed meanwhile.
    lock.unlock();
    Done done;
    done.id = request.id;
    done.started = interrupt_count() == request.signals_at_start &&
                   start_subprocess(done.process, request.line, request.options);
    lock.lock();
    done_.push_back(std::move(done));
    --busy_;
    changed_.notify_all();
    // The pipe does not block: when it is full the byte is dropped, but it is readable anyway.
    if (ready_[1] >= 0) (void)!::write(ready_[1], "", 1);
  }
}
