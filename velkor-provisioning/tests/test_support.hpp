#pragma once

#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "support/runtime.hpp"

namespace velkor_provisioning::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "provisioning-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // Directories that a test made read-only must be writable again to be emptied.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return static_cast<mode_t>(-1);
  return status.st_mode & 07777;
}

// The names in `dir` that begin like the writer's temporary files.
inline std::vector<std::string> temp_files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".velkor-")) names.push_back(name);
  }
  return names;
}

// Runs `body` in a forked child and returns what it returned; the child's own state (user ids,
// mounts, limits, log subscriber) never reaches the test process.
inline std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n[child did not exit cleanly]";
  return out;
}

// In a child: becomes the unprivileged user 65534 when running as root. False when that fails.
inline bool become_unprivileged() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
         ::setresuid(65534, 65534, 65534) == 0;
}

// Drives the operation to its end on a runtime of its own.
template <class T>
T run(asio::awaitable<T> operation) {
  auto runtime = support::runtime::Runtime::create();
  if (!runtime) throw std::runtime_error(runtime.error().message());
  return runtime->block_on(std::move(operation));
}

// Keeps every log event, with its fields, as one line of text.
class CapturedEvents : public support::log::Subscriber {
 public:
  bool enabled(support::log::Level, std::string_view) const override { return true; }
  void write(const support::log::Event& event) override {
    std::string line =
        fmt::format("{} {}: {}", support::log::name(event.level), event.target, event.message);
    for (const auto& field : event.fields)
      line += fmt::format(" {}={}", field.name, field.value);
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a CapturedEvents subscriber for the life of the value and restores the one before.
class CaptureEvents {
 public:
  CaptureEvents() {
    auto captured = std::make_unique<CapturedEvents>();
    events_ = captured.get();
    previous_ = support::log::set_subscriber(std::move(captured));
  }
  ~CaptureEvents() { support::log::set_subscriber(std::move(previous_)); }
  std::vector<std::string> lines() const { return events_->lines(); }

 private:
  CapturedEvents* events_;
  std::unique_ptr<support::log::Subscriber> previous_;
};

}  // namespace velkor_provisioning::testing
