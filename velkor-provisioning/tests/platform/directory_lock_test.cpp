#include "platform/directory_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/os.hpp"
#include "test_support/files.hpp"
#include "test_support/hang_guard.hpp"
#include "test_support/log_capture.hpp"

namespace velkor_provisioning::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr std::string_view kTarget = "velkor_provisioning::platform";
constexpr std::string_view kWaiting = "waiting for another provisioning run";

// Whether an open file description other than a fresh one holds the flock on the directory now at
// `directory`.
bool locked_at(const fs::path& directory) {
  const support::os::FileDescriptor opened(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) return false;
  return ::flock(opened.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

TEST(DirectoryLock, AFailedRunRemovesOnlyTheEmptyDirectoriesItMade) {
  enum class Outcome { Failed, FailedAfterTheConfigurationWasWritten, Succeeded };
  struct Case {
    const char* label;
    fs::path config;
    Outcome outcome;
    std::vector<fs::path> put_there;  // files that another process writes meanwhile
    std::vector<fs::path> present;
    std::vector<fs::path> absent;
  };
  const std::string too_long(300, 'x');
  const Case cases[] = {
      {"failed", "etc/new/sub/c.toml", Outcome::Failed, {}, {"etc"}, {"etc/new"}},
      {"failed after writing",
       "etc/new/sub/c.toml",
       Outcome::FailedAfterTheConfigurationWasWritten,
       {},
       {"etc/new/sub/c.toml"},
       {}},
      {"failed with a file in between",
       "etc/new/sub/c.toml",
       Outcome::Failed,
       {"etc/new/other"},
       {"etc/new/other"},
       {"etc/new/sub"}},
      {"succeeded", "etc/new/sub/c.toml", Outcome::Succeeded, {}, {"etc/new/sub"}, {}},
      // No lock: "new" was made before the name too long was refused, and still goes.
      {"made part of the way",
       "etc/new/" + too_long + "/c.toml",
       Outcome::Failed,
       {},
       {"etc"},
       {"etc/new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir temp;
    fs::create_directory(temp / "etc");
    {
      auto lock = DirectoryLock::acquire(temp / c.config);
      for (const auto& file : c.put_there)
        test_support::write_file(temp / file, "");
      if (c.outcome == Outcome::FailedAfterTheConfigurationWasWritten) {
        test_support::write_file(temp / c.config, "");
      }
      if (c.outcome == Outcome::Succeeded) lock.keep_directories();
    }
    for (const auto& path : c.present)
      EXPECT_TRUE(fs::exists(temp / path)) << path;
    for (const auto& path : c.absent)
      EXPECT_FALSE(fs::exists(temp / path)) << path;
  }
}

// The holder either keeps the directory or, failing, removes it while the other run has it open
// and waits on it: the waiter then makes the directory again and locks the one at the path.
TEST(DirectoryLock, ARunThatFindsTheLockTakenSaysSoAndGetsItOnTheDirectoryAtThePath) {
  for (const bool holder_fails : {false, true}) {
    SCOPED_TRACE(holder_fails ? "holder fails" : "holder keeps");
    const TempDir temp;
    const fs::path file = temp / "new" / "sub" / "c.toml";
    const fs::path directory = file.parent_path();
    const test_support::LogCapture log;
    std::future<DirectoryLock> waiter;
    std::optional<DirectoryLock> holder(DirectoryLock::acquire(file));
    ASSERT_TRUE(locked_at(directory));

    waiter = std::async(std::launch::async, [&file] { return DirectoryLock::acquire(file); });
    ASSERT_TRUE(log.wait_for(kTarget, kWaiting, test_support::kHangGuard));
    const auto lines = log.lines();
    EXPECT_NE(std::ranges::find(lines, fmt::format("DEBUG {}: {} path={}", kTarget, kWaiting,
                                                   directory.string())),
              lines.end());

    if (!holder_fails) holder->keep_directories();
    holder.reset();
    std::optional<DirectoryLock> second(waiter.get());
    EXPECT_TRUE(locked_at(directory));

    // What the waiter made again is its own to take back when it fails in turn.
    second.reset();
    EXPECT_EQ(fs::exists(temp / "new"), !holder_fails);
  }
}

}  // namespace
}  // namespace velkor_provisioning::platform
