#pragma once
// A forked child process for tests that kill work at a chosen moment.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orrin::test {

/// Starts a child running `body`; its return value is the child's exit
/// status, an exception leaving it exits with 1. The parent gets the pid.
template <class Body>
pid_t startChild(Body&& body) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  int status = 1;
  try {
    status = body();
  } catch (...) {
  }
  ::_exit(status);
}

/// Waits for the child, killing it with SIGKILL first when `kill` is set;
/// returns its wait status.
inline int endChild(pid_t child, bool kill) {
  if (child <= 0) return -1;
  if (kill) ::kill(child, SIGKILL);
  int status = -1;
  ::waitpid(child, &status, 0);
  return status;
}

}  // namespace orrin::test
