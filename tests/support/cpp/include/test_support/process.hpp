#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/os.hpp"

namespace test_support {

// A program found on PATH, running with its standard input and output on pipes; stopped
// (SIGTERM, then waited for) when dropped. Its standard error is dropped unless
// VELKOR_TEST_PEER_STDERR is set.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // One line of standard output, or nothing at end of file or after the hang guard.
  std::optional<std::string> read_line();

 private:
  pid_t pid_ = -1;
  support::os::FileDescriptor out_{-1};
  support::os::FileDescriptor in_{-1};
  std::string buffered_;
};

// Runs a program found on PATH to its end and gives its standard output; throws, with what it
// wrote to standard error, when it cannot start or does not exit with 0.
std::string output_of(const std::vector<std::string>& argv);

// Runs `body` in a forked child and gives what it returned; the child's own state (user ids,
// mounts, limits, log subscriber) never reaches the test process. An exception thrown in the
// child becomes its text.
std::string in_child(const std::function<std::string()>& body);

// How a child of watch_child ended and what it reported.
struct ChildEnd {
  std::string reports;  // what it wrote to the descriptor it was handed
  int status = 0;       // as waitpid gives it
};

// Runs `body` in a forked child, handing it the write end of a pipe for its reports, and waits
// for the child's end, whichever way it comes: by a signal too. The child exits with 0 when the
// body returns; one still running after kHangGuard is killed with SIGKILL.
ChildEnd watch_child(const std::function<void(int reports)>& body);

// In a child: becomes the unprivileged user 65534 when running as root. False when that fails.
bool become_unprivileged();

}  // namespace test_support
