/*
 * Tests the per-configuration lock. open_lock_directory picks a lock directory from the user id
 * and the LockPlaces: root's run, the user's session directory below run_user, or home/.cache. It
 * makes that directory 0700 and refuses places that another user could own, write or redirect
 * through a link. lock_file_name derives a file name from the configuration path as resolved.
 * lock_config_in takes an flock on that file and logs at debug level while another run holds it.
 * lock_at chains open_lock_directory and lock_config_in for the running user.
 */
#include "platform/config_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>

#include "support/os.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/process.hpp"

namespace velkor_provisioning::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The log target and message of a run that is waiting, which LogCapture looks for.
constexpr std::string_view kTarget = "velkor_provisioning::platform";
constexpr std::string_view kWaiting = "waiting for another provisioning run";

// Whether some open file other than a fresh one holds the lock of the file now at `path`.
bool locked_at(const fs::path& path) {
  // A separate open gets its own file description, so its flock conflicts with any other holder;
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking, and a missing
  // file counts as unlocked.
  const support::os::FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (opened.get() < 0) return false;
  return ::flock(opened.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A lock directory as a run makes it.
void make_own_directory(const fs::path& directory) {
  fs::create_directory(directory);
  ::chmod(directory.c_str(), 0700);
}

// The places of the running user's lock directory, with `base`, named after the user id, standing
// for root's /run or for the user's session directory: the lock directory is `base`/marlisk.
LockPlaces places_at(const fs::path& base) {
  // For root the lock directory is run/marlisk, and for another user run_user/<uid>/marlisk; both
  // are base/marlisk here, and no home is given to fall back on.
  return {.run = base, .run_user = base.parent_path(), .home = std::nullopt};
}

// A base for places_at in `temp`.
fs::path make_base(const TempDir& temp) {
  // Named after the euid, so base is exactly the session directory run_user/<uid>, and 0755 keeps
  // it the user's own and not writable by others.
  const fs::path base = temp / std::to_string(::geteuid());
  fs::create_directory(base);
  ::chmod(base.c_str(), 0755);
  return base;
}

std::expected<ConfigLock, support::os::IoError> lock_at(const fs::path& base,
                                                        const fs::path& config) {
  auto directory = open_lock_directory(::geteuid(), places_at(base));
  if (!directory) return std::unexpected(std::move(directory.error()));
  return lock_config_in(std::move(*directory), config);
}

constexpr uid_t kUser = 65534;  // the user become_unprivileged makes a child

// A failing ASSERT here returns only from this helper, and the calling test goes on.
void make_directory_of(const fs::path& directory, uid_t owner, mode_t mode) {
  fs::create_directory(directory);
  ASSERT_EQ(::chown(directory.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(directory.c_str(), mode), 0);
}

// Each case in a child of the user's own, which makes what is missing as a run of that user would.
TEST(LockDirectory, IsChosenByTheUserIdWhereNoOtherUserCanMakeItFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out directories of other users";
  struct Case {
    const char* label;
    std::function<void(const fs::path& temp)> prepare;
    const char* expected;  // the lock directory below the temporary directory, or the error
    bool home = true;      // whether the password database gives a home directory
    uid_t user = kUser;
  };
  // Defaults give a proper session directory: the user's own, mode 0700.
  const auto session = [](mode_t mode, uid_t owner = kUser) {
    return [=](const fs::path& temp) { make_directory_of(temp / "run/user/65534", owner, mode); };
  };
  const auto no_session = [](const fs::path&) {};
  // The session directory is used only when it is a real directory of the user's own that others
  // may not write; otherwise home/.cache/marlisk is used, and root always gets run/marlisk.
  const Case cases[] = {
      {"root, whatever its session and home directories",
       [](const fs::path& temp) { make_directory_of(temp / "run/user/0", 0, 0700); }, "run/marlisk",
       true, 0},
      {"a session directory of the user's own", session(0700), "run/user/65534/marlisk"},
      {"no session directory", no_session, "home/.cache/marlisk"},
      {"a session directory of another user", session(0700, 0), "home/.cache/marlisk"},
      {"a session directory that others may write", session(0777), "home/.cache/marlisk"},
      {"a session directory that is a link to one of the user's own",
       [](const fs::path& temp) {
         make_directory_of(temp / "elsewhere", kUser, 0700);
         // Even a link to a directory of the user's own is refused as a session directory.
         fs::create_directory_symlink(temp / "elsewhere", temp / "run/user/65534");
       },
       "home/.cache/marlisk"},
      {"a session directory that is a file",
       [](const fs::path& temp) { test_support::write_file(temp / "run/user/65534", ""); },
       "home/.cache/marlisk"},
      {"no session directory and no home in the password database", no_session,
       "error: the password database gives user 65534 no home directory", false},
      {"a home directory that does not exist",
       [](const fs::path& temp) { fs::remove(temp / "home"); },
       "error: No such file or directory \\(os error 2\\) at path \".*/home\""},
      {"a home directory of another user",
       [](const fs::path& temp) { ASSERT_EQ(::chown((temp / "home").c_str(), 0, 0), 0); },
       "error: the directory .*/home is not the running user's own"},
      {"a cache directory that is a link",
       [](const fs::path& temp) {
         make_directory_of(temp / "elsewhere", kUser, 0700);
         fs::create_directory_symlink(temp / "elsewhere", temp / "home/.cache");
       },
       "error: Not a directory \\(os error 20\\) at path \".*/home/\\.cache\""},
      {"a cache directory that others may write",
       [](const fs::path& temp) { make_directory_of(temp / "home/.cache", kUser, 0777); },
       "error: the directory .*/home/\\.cache is not the running user's own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir temp;
    ::chmod(temp.path().c_str(), 0755);
    // Laid out as on a host: run and run/user belong to root, home and runtime to the user.
    for (const char* directory : {"run", "run/user"})
      make_directory_of(temp / directory, 0, 0755);
    make_directory_of(temp / "home", kUser, 0755);
    make_directory_of(temp / "runtime", kUser, 0700);
    c.prepare(temp.path());
    // Places are given explicitly, so the real /run and home are never touched.
    const LockPlaces places{.run = temp / "run",
                            .run_user = temp / "run/user",
                            .home = c.home ? std::optional(temp / "home") : std::nullopt};

    const std::string chosen = test_support::in_child([&] {
      if (c.user != 0 && !test_support::become_unprivileged()) {
        return std::string("could not drop privileges");
      }
      // What a login shell says, which must make no difference.
      ::setenv("XDG_RUNTIME_DIR", (temp / "runtime").c_str(), 1);
      // No case expects runtime, which shows that XDG_RUNTIME_DIR is ignored.
      const auto directory = open_lock_directory(c.user, places);
      if (!directory) return "error: " + directory.error().message();
      return directory->path.lexically_relative(temp.path()).string();
    });
    // Expectations are regular expressions, because error texts contain the temporary directory's
    // path.
    EXPECT_TRUE(std::regex_match(chosen, std::regex(c.expected))) << chosen;
    if (chosen.starts_with("error: ")) continue;
    // The chosen directory ends with mode 0700, and on the home route so does .cache.
    EXPECT_EQ(test_support::mode_of(temp / chosen), 0700);
    if (chosen.starts_with("home/")) {
      EXPECT_EQ(test_support::mode_of(temp / "home/.cache"), 0700);
    }
  }
}

TEST(LockFileName, NamesOneConfigurationHoweverItsPathIsWritten) {
  const TempDir temp;
  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  // The name is 64 lowercase hex digits followed by .lock.
  const std::string name = lock_file_name(temp / "real" / "c.toml");
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{64}\\.lock"))) << name;

  // A linked directory, . and .. components, and a relative path all name the same file, so the
  // path is resolved before naming.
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

  // Another file, or one deeper below the same name, gets a different lock.
  EXPECT_NE(lock_file_name(temp / "real" / "d.toml"), name);
  EXPECT_NE(lock_file_name(temp / "real" / "c.toml" / "c.toml"), name);
}

// The holder removes the file as it lets go, while the waiter has it open and waits on it: the
// waiter must then hold the lock of the file at the name, not of the one removed.
TEST(ConfigLock, ARunThatFindsTheLockTakenSaysSoAndThenHoldsTheFileAtTheName) {
  const TempDir temp;
  const fs::path base = make_base(temp);
  const fs::path directory = base / "marlisk";
  const fs::path config = temp / "etc" / "c.toml";
  const fs::path file = directory / lock_file_name(config);
  const test_support::LogCapture log;

  // The holder's directory is 0700 and its lock file 0600, and the file is locked against other
  // descriptions.
  auto holder = lock_at(base, config);
  ASSERT_TRUE(holder) << holder.error().message();
  EXPECT_TRUE(holder->held());
  EXPECT_TRUE(locked_at(file));
  EXPECT_EQ(test_support::mode_of(directory), 0700);
  EXPECT_EQ(test_support::mode_of(file), 0600);
  // Nothing of the configuration's tree is made for the lock.
  EXPECT_FALSE(fs::exists(config.parent_path()));

  // The waiter runs on another thread; waiting for the log line shows that it has reached the held
  // lock before the holder lets go.
  auto waiter = std::async(std::launch::async, [&] { return lock_at(base, config); });
  ASSERT_TRUE(log.wait_for(kTarget, kWaiting));
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(
                lines, fmt::format("DEBUG {}: {} path={}", kTarget, kWaiting, config.string())),
            lines.end());

  *holder = ConfigLock();
  // get() returns once the waiter holds the lock; the check after it is on whatever file is now at
  // the name.
  auto second = waiter.get();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(locked_at(file));

  *second = ConfigLock();
  // Each lock file is removed as its lock is released, leaving the directory empty.
  EXPECT_TRUE(fs::is_empty(directory));
}

TEST(ConfigLock, OtherConfigurationsHaveLocksOfTheirOwn) {
  const TempDir temp;
  const fs::path base = make_base(temp);
  auto first = lock_at(base, temp / "a.toml");
  auto second = lock_at(base, temp / "b.toml");
  // Different paths give different names, so neither lock waits for the other.
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->held() && second->held());
}

TEST(ConfigLock, RefusesALockPlaceThatSomeoneElseCouldHoldOrRedirect) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& directory, const fs::path& file)> prepare;
    const char* error;  // a regular expression for the whole error text
    // Set for cases that need chown; they are skipped unless the test runs as root.
    bool as_root = false;
  };
  const Case cases[] = {
      {"a directory others may write",
       [](const fs::path& directory, const fs::path&) {
         fs::create_directory(directory);
         ::chmod(directory.c_str(), 0777);
       },
       "the lock directory .*/marlisk is not the running user's own"},
      {"a directory of another user",
       [](const fs::path& directory, const fs::path&) {
         fs::create_directory(directory);
         ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
       },
       "the lock directory .*/marlisk is not the running user's own", true},
      {"a directory that is a link",
       [](const fs::path& directory, const fs::path&) {
         make_own_directory(directory.parent_path() / "elsewhere");
         fs::create_directory_symlink(directory.parent_path() / "elsewhere", directory);
       },
       "Not a directory \\(os error 20\\) at path \".*/marlisk\""},
      {"a lock file that is a link",
       [](const fs::path& directory, const fs::path& file) {
         make_own_directory(directory);
         // The link's target does not exist; opening refuses to follow the link (ELOOP) rather
         // than creating a file at its end.
         fs::create_symlink(directory.parent_path() / "victim", file);
       },
       "Too many levels of symbolic links \\(os error 40\\) at path \".*\\.lock\""},
      {"a lock file that is a FIFO",
       [](const fs::path& directory, const fs::path& file) {
         make_own_directory(directory);
         // A FIFO at the lock's name is not a regular file and is refused.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "the lock file .*\\.lock is not a regular file of the running user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.as_root && ::geteuid() != 0) continue;
    const TempDir temp;
    const fs::path base = make_base(temp);
    const fs::path directory = base / "marlisk";
    const fs::path config = temp / "c.toml";
    c.prepare(directory, directory / lock_file_name(config));
    const auto lock = lock_at(base, config);
    ASSERT_FALSE(lock);
    // The whole error text must match, not just part of it.
    EXPECT_TRUE(std::regex_match(lock.error().message(), std::regex(c.error)))
        << lock.error().message();
    // A link is never followed to make a file at its end.
    EXPECT_FALSE(fs::exists(temp / "victim"));
  }
}

}  // namespace
}  // namespace velkor_provisioning::platform
