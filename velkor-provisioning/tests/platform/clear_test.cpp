/*
 * Tests Platform::clear_artifacts, which removes each listed file and reports one ClearOutcome per
 * entry: Cleared, AlreadyAbsent, or Failed with the OS error text. Identity keys are handled
 * before configuration files whatever the list order, and a failure does not stop later entries.
 * Also tests background_io, which runs blocking work off the runtime and reports both an exception
 * in the work and an abandoned await as an error of kind Other.
 */
#include "platform/clear.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "test_support/files.hpp"
#include "test_support/process.hpp"
#include "test_support/run.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {
namespace {

using maintenance::Artifact;
using maintenance::ClearOutcome;
using maintenance::ClearStatus;
using test_support::become_unprivileged;
using test_support::in_child;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

// Ready-made statuses to compare outcomes against.
const ClearStatus kCleared{ClearStatus::Cleared{}};
const ClearStatus kAbsent{ClearStatus::AlreadyAbsent{}};

ClearStatus failed(std::string message) {
  return ClearStatus(ClearStatus::Failed{std::move(message)});
}

TEST(ClearArtifacts, RemovesTheKeyFirstAndReportsEachFile) {
  const TempDir dir;
  write_file(dir / "probe.toml", "id = 1\n");
  std::filesystem::create_directory(dir / "key-dir");
  // The configuration is listed first, yet outcomes come back with the keys first, in their given
  // order.
  const auto outcomes = run(Platform().clear_artifacts({
      {dir / "probe.toml", Artifact::Config},
      {dir / "missing.key", Artifact::IdentityKey},
      {dir / "key-dir", Artifact::IdentityKey},
  }));
  // A key that is not there counts as AlreadyAbsent, not as a failure.
  EXPECT_EQ(outcomes, (std::vector<ClearOutcome>{
                          {dir / "missing.key", kAbsent, Artifact::IdentityKey},
                          // Only files are removed.
                          {dir / "key-dir",
                           failed((dir / "key-dir").string() + ": Is a directory (os error 21)"),
                           Artifact::IdentityKey},
                          {dir / "probe.toml", kCleared, Artifact::Config},
                      }));
  EXPECT_FALSE(std::filesystem::exists(dir / "probe.toml"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "key-dir"));
}

TEST(ClearArtifacts, AnEmptyListTouchesNothing) {
  EXPECT_TRUE(run(Platform().clear_artifacts({})).empty());
}

TEST(ClearArtifacts, AFailedRemovalLeavesTheFileAndTheNextEntryIsStillCleared) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The key's directory stays root's; the configuration's belongs to the unprivileged user.
  std::filesystem::create_directory(dir / "locked");
  std::filesystem::create_directory(dir / "own");
  // Handing own to the unprivileged user lets it unlink the configuration, while locked stays
  // root's with mode 0755, so unlinking the key is denied.
  ASSERT_EQ(::chown((dir / "own").c_str(), 65534, 65534), 0);
  const auto key = dir / "locked/probe.key";
  const auto config = dir / "own/probe.toml";
  write_file(key, std::string(32, 'k'));
  write_file(config, "id = 1\n");

  const std::string out = in_child([&] {
    if (!become_unprivileged()) return std::string("could not drop privileges");
    // The key is tried first and fails, and the configuration after it is still removed.
    const auto outcomes = run(Platform().clear_artifacts({
        {config, Artifact::Config},
        {key, Artifact::IdentityKey},
    }));
    const bool expected =
        outcomes == std::vector<ClearOutcome>{
                        {key, failed(key.string() + ": Permission denied (os error 13)"),
                         Artifact::IdentityKey},
                        {config, kCleared, Artifact::Config},
                    };
    // Outcomes are compared inside the child, and only the verdict comes back as text.
    return std::string(expected ? "as expected" : "other outcomes");
  });
  EXPECT_EQ(out, "as expected");
  EXPECT_TRUE(std::filesystem::exists(key));
  EXPECT_FALSE(std::filesystem::exists(config));
}

TEST(BackgroundIo, WorkThatDoesNotCompleteIsAnErrorOfKindOther) {
  // A fault in the work.
  const auto faulted = run(background_io(
      []() -> std::expected<void, support::os::IoError> { throw std::runtime_error("fault"); }));
  ASSERT_FALSE(faulted.has_value());
  EXPECT_EQ(faulted.error().kind(), support::os::ErrorKind::Other);
  EXPECT_EQ(faulted.error().message(), "background task failed");

  // An await that is cancelled while the work still runs; the work is let go before the runtime,
  // which waits for it, goes away.
  auto runtime = support::runtime::Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  std::promise<void> release;
  const std::shared_future<void> gate = release.get_future().share();
  // The destructor sets the promise at the end of the test, so the blocked work can return.
  // Declared after runtime, releaser is destroyed first, so the runtime's shutdown, which waits
  // for the work, does not hang.
  const struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  } releaser{release};
  // A zero timeout gives up on the await while the work is still blocked on gate; the outer result
  // holds a value, and the inner one is background_io's own error.
  const auto abandoned = runtime->block_on(support::runtime::with_timeout(
      std::chrono::milliseconds(0),
      background_io([gate]() -> std::expected<void, support::os::IoError> {
        gate.wait();
        return {};
      })));
  ASSERT_TRUE(abandoned.has_value());
  ASSERT_FALSE(abandoned->has_value());
  EXPECT_EQ(abandoned->error().message(), "background task failed");
}

}  // namespace
}  // namespace velkor_provisioning::platform
