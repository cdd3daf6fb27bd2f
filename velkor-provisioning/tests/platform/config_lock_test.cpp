#include "platform/config_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>

#include "support/os.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"

namespace velkor_provisioning::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr std::string_view kTarget = "velkor_provisioning::platform";
constexpr std::string_view kWaiting = "waiting for another provisioning run";

// Whether some open file other than a fresh one holds the lock of the file now at `path`.
bool locked_at(const fs::path& path) {
  const support::os::FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (opened.get() < 0) return false;
  return ::flock(opened.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A lock directory as a run makes it.
void make_own_directory(const fs::path& directory) {
  fs::create_directory(directory);
  ::chmod(directory.c_str(), 0700);
}

TEST(LockDirectory, IsAPlaceOnlyTheRunningUserCanWrite) {
  struct Case {
    const char* label;
    uid_t user;
    std::optional<std::string_view> runtime_dir;
    fs::path expected;
  };
  const Case cases[] = {
      {"root, whatever its session says", 0, "/run/user/0", "/run/marlisk"},
      {"a user with a runtime directory", 1000, "/run/user/1000", "/run/user/1000/marlisk"},
      {"a user without one", 1000, std::nullopt, "/tmp/marlisk-1000"},
      {"an empty runtime directory", 1000, "", "/tmp/marlisk-1000"},
      {"a relative runtime directory", 1000, "run/user", "/tmp/marlisk-1000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lock_directory(c.user, c.runtime_dir), c.expected) << c.label;
  }
}

TEST(LockFileName, NamesOneConfigurationHoweverItsPathIsWritten) {
  const TempDir temp;
  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  const std::string name = lock_file_name(temp / "real" / "c.toml");
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{64}\\.lock"))) << name;

  const fs::path same[] = {
      temp / "link" / "c.toml",
      temp / "real" / "." / "sub" / ".." / "c.toml",
      fs::relative(temp / "real" / "c.toml"),
  };
  for (const auto& path : same)
    EXPECT_EQ(lock_file_name(path), name) << path;
  // Directories that do not exist yet are only written differently.
  EXPECT_EQ(lock_file_name(temp / "link" / "new" / "c.toml"),
            lock_file_name(temp / "real" / "new" / "c.toml"));

  EXPECT_NE(lock_file_name(temp / "real" / "d.toml"), name);
  EXPECT_NE(lock_file_name(temp / "real" / "c.toml" / "c.toml"), name);
}

// The holder removes the file as it lets go, while the waiter has it open and waits on it: the
// waiter must then hold the lock of the file at the name, not of the one removed.
TEST(ConfigLock, ARunThatFindsTheLockTakenSaysSoAndThenHoldsTheFileAtTheName) {
  const TempDir temp;
  const fs::path directory = temp / "locks";
  const fs::path config = temp / "etc" / "c.toml";
  const fs::path file = directory / lock_file_name(config);
  const test_support::LogCapture log;

  auto holder = lock_config_in(directory, config);
  ASSERT_TRUE(holder) << holder.error().message();
  EXPECT_TRUE(holder->held());
  EXPECT_TRUE(locked_at(file));
  EXPECT_EQ(test_support::mode_of(directory), 0700);
  EXPECT_EQ(test_support::mode_of(file), 0600);
  // Nothing of the configuration's tree is made for the lock.
  EXPECT_FALSE(fs::exists(config.parent_path()));

  auto waiter = std::async(std::launch::async, [&] { return lock_config_in(directory, config); });
  ASSERT_TRUE(log.wait_for(kTarget, kWaiting));
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(
                lines, fmt::format("DEBUG {}: {} path={}", kTarget, kWaiting, config.string())),
            lines.end());

  *holder = ConfigLock();
  auto second = waiter.get();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(locked_at(file));

  *second = ConfigLock();
  EXPECT_TRUE(fs::is_empty(directory));
}

TEST(ConfigLock, OtherConfigurationsHaveLocksOfTheirOwn) {
  const TempDir temp;
  auto first = lock_config_in(temp / "locks", temp / "a.toml");
  auto second = lock_config_in(temp / "locks", temp / "b.toml");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->held() && second->held());
}

TEST(ConfigLock, RefusesALockPlaceThatSomeoneElseCouldHoldOrRedirect) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& directory, const fs::path& file)> prepare;
    const char* error;  // a regular expression for the whole error text
    bool as_root = false;
  };
  const Case cases[] = {
      {"a directory others may write",
       [](const fs::path& directory, const fs::path&) {
         fs::create_directory(directory);
         ::chmod(directory.c_str(), 0777);
       },
       "the lock directory .*/locks is not the running user's own"},
      {"a directory of another user",
       [](const fs::path& directory, const fs::path&) {
         fs::create_directory(directory);
         ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
       },
       "the lock directory .*/locks is not the running user's own", true},
      {"a directory that is a link",
       [](const fs::path& directory, const fs::path&) {
         make_own_directory(directory.parent_path() / "elsewhere");
         fs::create_directory_symlink(directory.parent_path() / "elsewhere", directory);
       },
       "Not a directory \\(os error 20\\) at path \".*/locks\""},
      {"a lock file that is a link",
       [](const fs::path& directory, const fs::path& file) {
         make_own_directory(directory);
         fs::create_symlink(directory.parent_path() / "victim", file);
       },
       "Too many levels of symbolic links \\(os error 40\\) at path \".*\\.lock\""},
      {"a lock file that is a FIFO",
       [](const fs::path& directory, const fs::path& file) {
         make_own_directory(directory);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "the lock file .*\\.lock is not a regular file of the running user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.as_root && ::geteuid() != 0) continue;
    const TempDir temp;
    const fs::path directory = temp / "locks";
    const fs::path config = temp / "c.toml";
    c.prepare(directory, directory / lock_file_name(config));
    const auto lock = lock_config_in(directory, config);
    ASSERT_FALSE(lock);
    EXPECT_TRUE(std::regex_match(lock.error().message(), std::regex(c.error)))
        << lock.error().message();
    // A link is never followed to make a file at its end.
    EXPECT_FALSE(fs::exists(temp / "victim"));
  }
}

}  // namespace
}  // namespace velkor_provisioning::platform
