/*
 * Runs other programs and forked children for tests. Programs start through posix_spawnp with
 * pipes or files in place of their standard streams. Process keeps a line-reading pipe to a
 * running program, while output_of runs one to completion. in_child and watch_child fork the test
 * process itself and collect what the child writes back through a pipe, and become_unprivileged
 * drops root.
 */
#include "test_support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "test_support/hang_guard.hpp"

extern char** environ;

namespace test_support {
namespace {

using support::os::FileDescriptor;

struct Pipe {
  FileDescriptor read{-1};
  FileDescriptor write{-1};
};

// Both ends close on exec: a child keeps only the ends it is handed as standard streams.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Owns a posix_spawn file-actions list for its lifetime; copying is deleted so the list is never
// destroyed twice.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  // dup2 in the child clears close-on-exec on the target, so the standard stream survives the exec
  // while the original pipe end does not.
  void dup2(int fd, int target) { ::posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void open(int target, const char* path, int flags) {
    ::posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::string command_line(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& arg : argv)
    text += (text.empty() ? "" : " ") + arg;
  return text;
}

pid_t spawn(const std::vector<std::string>& argv, const SpawnActions& actions) {
  std::vector<char*> args;
  // posix_spawnp takes char* but does not write through them, and the strings in argv outlive the
  // call.
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for a bare program name such as "openssl".
  if (::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + command_line(argv));
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  // Retries only when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file and errors both end the read and return what came so far.
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up quietly on an error or a zero-byte write.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Process::Process(const std::vector<std::string>& argv) {
  Pipe out = make_pipe();
  Pipe in = make_pipe();
  SpawnActions actions;
  actions.dup2(in.read.get(), STDIN_FILENO);
  actions.dup2(out.write.get(), STDOUT_FILENO);
  // Without the variable the program's standard error is discarded; with it the child inherits the
  // test's.
  if (std::getenv("VELKOR_TEST_PEER_STDERR") == nullptr) {
    actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
  }
  pid_ = spawn(argv, actions);
  // Only the parent's halves are kept as members: the read end of the child's stdout and the write
  // end of its stdin.
  out_ = std::move(out.read);
  in_ = std::move(in.write);
}

// Sends SIGTERM and then reaps the child, so the destructor returns only once it has ended.
Process::~Process() {
  ::kill(pid_, SIGTERM);
  wait_for(pid_);
}

std::optional<std::string> Process::read_line() {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    // With "a\nb" buffered, the call returns "a" and keeps "b" for the next one.
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_.get(), POLLIN, 0};
    // A timeout or a failed poll loops back to the deadline check above.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
    // End of output returns nothing, even if a line without a newline is still buffered.
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string output_of(const std::vector<std::string>& argv) {
  Pipe out = make_pipe();
  // Standard error goes to memory rather than a second pipe, which would need reading in step.
  const FileDescriptor errors(::memfd_create("stderr", MFD_CLOEXEC));
  if (errors.get() < 0) throw std::runtime_error("memfd_create failed");
  SpawnActions actions;
  actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  actions.dup2(out.write.get(), STDOUT_FILENO);
  actions.dup2(errors.get(), STDERR_FILENO);
  const pid_t pid = spawn(argv, actions);
  // Dropping the parent's write end leaves the child's as the only one, so read_all ends when the
  // child closes its stdout or exits.
  out.write = FileDescriptor(-1);
  std::string output = read_all(out.read.get());
  const int status = wait_for(pid);
  // The child's writes moved the offset it shares with this descriptor, so the memory file is
  // rewound. A non-zero exit or a death by signal then throws with the command line and all of
  // standard error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::lseek(errors.get(), 0, SEEK_SET);
    throw std::runtime_error("failed: " + command_line(argv) + "\n" + read_all(errors.get()));
  }
  return output;
}

std::string in_child(const std::function<std::string()>& body) {
  Pipe result = make_pipe();
  const pid_t pid = ::fork();
  // A failed fork comes back as text rather than an exception.
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    std::string out;
    // Nothing may escape the child: it would go on running the parent's tests.
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("exception in the child: ") + e.what() + "\n";
    } catch (...) {
      out = "exception in the child\n";
    }
    // The result goes back through the pipe before _exit, which ends the child without running
    // exit handlers or destructors of statics copied from the test process.
    write_all(result.write.get(), out);
    ::_exit(0);
  }
  result.write = FileDescriptor(-1);
  std::string out = read_all(result.read.get());
  const int status = wait_for(pid);
  // The marker is appended when the child was killed or ended with a non-zero status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n[child did not exit cleanly]";
  return out;
}

ChildEnd watch_child(const std::function<void(int reports)>& body) {
  Pipe reports = make_pipe();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Nothing may escape the child: it would go on running the parent's tests.
    try {
      // body gets the pipe's write end to report through, and the parent collects whatever it
      // writes.
      body(reports.write.get());
    } catch (const std::exception& e) {
      write_all(reports.write.get(), std::string("exception in the child: ") + e.what());
    } catch (...) {
      write_all(reports.write.get(), "exception in the child");
    }
    ::_exit(0);
  }
  reports.write = FileDescriptor(-1);
  ChildEnd end;
  // One deadline covers the whole watch, not each read.
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{reports.read.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    // If no report arrives before the deadline, or poll fails, the child is killed. The reports so
    // far are kept, and the status then shows SIGKILL.
    if (ready <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char chunk[256];
    const ssize_t n = ::read(reports.read.get(), chunk, sizeof chunk);
    if (n <= 0) break;  // the child has ended
    end.reports.append(chunk, static_cast<std::size_t>(n));
  }
  end.status = wait_for(pid);
  return end;
}

bool become_unprivileged() {
  // A process that is not root counts as already unprivileged and is left as it is.
  if (::geteuid() != 0) return true;
  // Supplementary groups and the group change first, while the process is still root; after
  // setresuid it could no longer change them.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
         ::setresuid(65534, 65534, 65534) == 0;
}

}  // namespace test_support
