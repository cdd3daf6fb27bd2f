/*
 * Runs test code in a forked child that has its own mount namespace, with an empty tmpfs mounted
 * over /etc. setup can then write files with write_etc_file that the parent never sees. The
 * child's text, or an error text, comes back through a pipe and becomes the return value.
 */
#include "testing/private_etc.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

namespace velkor::testing {

std::string in_private_etc(const std::function<void()>& setup,
                           const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    // Making / recursively private first keeps the tmpfs mount from propagating back into the
    // parent's mount tree.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) {
      out = std::string("no private /etc: ") + std::strerror(errno) + "\n";
    } else {
      // Nothing may escape the child: it would go on running the parent's tests.
      try {
        setup();
        out = body();
      } catch (const std::exception& e) {
        out = std::string("setup failed: ") + e.what() + "\n";
      }
    }
    const ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string result;
  char buffer[4096];
  // Reading stops at end of file, which comes once the child has exited and its write end is
  // closed.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

void write_etc_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

}  // namespace velkor::testing
