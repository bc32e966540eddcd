#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The job slots txmake shares with make and the tools it runs: a pipe (or a
// named pipe) of one-byte tokens. Every process that takes part holds one
// slot without a token; for each job beyond it at once it reads one token and
// writes the same byte back when that job ends.
//
// Knows nothing of the environment or of the runner: MAKEFLAGS comes in as
// text, and what the tools get goes out in `makeflags` and tool_fds.
struct Jobserver {
  Jobserver() = default;
  Jobserver(const Jobserver&) = delete;
  Jobserver& operator=(const Jobserver&) = delete;
  // Gives back every token held and closes what txmake opened.
  ~Jobserver();

  // The ends of the token pipe: inherited from make (a client of R,W), opened
  // from the named pipe (a client of fifo:PATH), or made by txmake (server).
  int read_fd = -1, write_fd = -1;
  bool server = false;
  // What the tools get in MAKEFLAGS; empty: leave the environment as it is.
  std::string makeflags;
  // Tokens taken and not given back, in the order taken.
  std::vector<char> held;

  // A descriptor of txmake's own on the read end, non-blocking and
  // close-on-exec (-1: none could be had; takes then go through read_fd).
  int take_fd = -1;
  // Whether read_fd and write_fd were opened by txmake (and are closed by it).
  bool owns_fds = false;
};

// Where MAKEFLAGS says the jobserver is. The last --jobserver-auth= or
// --jobserver-fds= word counts; words after "--" are variable settings.
struct JobserverAuth {
  enum Kind { none, pipe, fifo, invalid };
  Kind kind = none;
  int read_fd = -1, write_fd = -1;  // pipe
  std::string path;                 // fifo
  std::string word;                 // the word as MAKEFLAGS gave it
};
JobserverAuth parse_jobserver_auth(std::string_view makeflags);

// Joins the jobserver that makeflags names. True when one was found and
// opened. When makeflags names one that cannot be used (descriptors that are
// not open or not pipes, a named pipe that cannot be opened, or a word that
// makes no sense), `warning` gets one line for standard error, without its
// newline, and the result is false: txmake goes on with its own -j. Run it
// before txmake opens any file, so that a closed descriptor is not mistaken
// for one of txmake's own.
bool join_jobserver(Jobserver& js, std::string_view makeflags, std::string& warning);

// Makes txmake the server of a new jobserver with `tokens` tokens (N-1 for
// -jN) and sets js.makeflags to old_makeflags with " -jN --jobserver-auth=R,W"
// added (before any "--" and its variable settings; older auth words are
// dropped), as make 4.3 writes and reads it. The descriptors are
// close-on-exec: only a tool run gets them, through tool_fds. False when the
// pipe cannot be made.
bool create_jobserver(Jobserver& js, int tokens, std::string_view old_makeflags);

// The descriptors a tool run must get open: the child of each start clears
// their close-on-exec flag in its own descriptor table and nowhere else
// (SpawnOptions::keep_fds). Empty for a client: descriptors
// from make are open already, and a named pipe is opened by name.
std::vector<int> tool_fds(const Jobserver& js);

// Takes one token if one is there now; never blocks. False when there is
// none, also when another client took the one that poll reported.
bool try_take_token(Jobserver& js);

// Gives back the token taken last (the same byte). Nothing when none is held.
void give_token(Jobserver& js);

// Gives back every token held.
void return_all_tokens(Jobserver& js);

// The descriptor to poll for POLLIN while waiting for a token, beside the
// tools' pipes and the signals.
int token_wait_fd(const Jobserver& js);

// Gives back every token and closes what txmake opened; js is then as new.
void close_jobserver(Jobserver& js);
