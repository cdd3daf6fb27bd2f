/*
 * Checks how Platform generates and loads a probe identity key. Generation writes a 32-byte seed
 * with mode 0440, going through a temp file that is gone afterwards. It returns the path, an
 * access token of the form "<probe id>:<key part>", and a localised message carrying that token.
 * Loading the same file must give the same token, and each way loading can fail must give its own
 * message. Tests that lower the file-size limit or drop privileges run in a child process, so the
 * test process keeps its own limits and user.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "test_support/files.hpp"
#include "test_support/locale.hpp"
#include "test_support/process.hpp"
#include "test_support/run.hpp"
#include "velkor/identity.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {
namespace {

using test_support::become_unprivileged;
using test_support::in_child;
using test_support::mode_of;
using test_support::read_file;
using test_support::run;
using test_support::temp_files_in;
using test_support::TempDir;
using test_support::write_file;
using velkor::identity::ProbeIdentity;
using E = ProvisioningError;

// Two fixed ids let a test show that the probe id changes only the token's prefix and leaves the
// key part alone.
const support::Uuid kProbeId = support::Uuid::parse("7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f").value();
const support::Uuid kOtherId = support::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();

// The access token of the key that the file at `path` holds.
std::string token_of_key_file(const std::filesystem::path& path) {
  // Reads the key through ProbeIdentity rather than Platform, so comparing the result with
  // Platform's token checks that the file on disk and the returned token agree.
  const auto loaded = ProbeIdentity::load(path);
  // A failure yields text that can never equal a real token, so the calling EXPECT fails and
  // prints the reason.
  if (!loaded) return "unreadable: " + loaded.error().message();
  // Always uses kProbeId, so it matches only tokens from generations that used kProbeId, as every
  // caller here does.
  return velkor::identity::access_token(kProbeId, loaded->public_key());
}

TEST(GenerateIdentityKey, WritesASeedWhosePublicKeyIsReturned) {
  const TempDir dir;
  // The key sits below directories that the test never creates itself.
  const auto path = dir / "var/lib/probe/probe-identity.key";

  const auto first = run(Platform().generate_identity(path, kProbeId));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Exactly 32 bytes: the raw seed, with no trailing newline or text encoding.
  EXPECT_EQ(std::filesystem::file_size(path), 32U);
  EXPECT_EQ(mode_of(path), 0440U);
  EXPECT_EQ(token_of_key_file(path), first->access_token);

  // A second key replaces the first.
  const std::string first_seed = read_file(path);
  const auto second = run(Platform().generate_identity(path, kProbeId));
  ASSERT_TRUE(second.has_value());
  // Each generation draws a new seed, so the second token must differ from the first.
  EXPECT_NE(second->access_token, first->access_token);
  EXPECT_NE(read_file(path), first_seed);
  EXPECT_EQ(token_of_key_file(path), second->access_token);
  // A successful replacement leaves no temp file next to the key.
  EXPECT_TRUE(temp_files_in(path.parent_path()).empty());
}

TEST(GenerateIdentityKey, AFailedWriteKeepsTheOldKey) {
  const TempDir dir;
  const auto path = dir / "probe-identity.key";
  ASSERT_TRUE(run(Platform().generate_identity(path, kProbeId)).has_value());
  const std::string old_seed = read_file(path);

  // Runs in a child process, so the ignored signal and the zero file-size limit never reach the
  // test process.
  const std::string report = in_child([&] {
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. Ignoring it
    // makes the write fail with EFBIG ("File too large") instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // A limit of 0 bytes makes the first byte written to the temp file fail.
    const struct rlimit limit = {0, 0};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = run(Platform().generate_identity(path, kProbeId));
    return result ? std::string("written") : result.error().message();
  });
  // starts_with, because text may follow the OS message.
  EXPECT_TRUE(report.starts_with("could not generate the probe identity at " + path.string() +
                                 ": write temp file for " + path.string() + ": File too large"))
      << report;
  // The failed write must leave the old seed in place and remove its temp file.
  EXPECT_EQ(read_file(path), old_seed);
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(PlatformIdentity, ALoadedKeyGivesTheTokenItsGenerationGave) {
  const TempDir dir;
  const auto path = dir / "var/lib/probe/probe.key";
  const auto generated = run(Platform().generate_identity(path, kProbeId));
  ASSERT_TRUE(generated.has_value()) << generated.error().message();
  EXPECT_EQ(generated->path, path);
  EXPECT_EQ(read_file(path).size(), 32U);
  EXPECT_EQ(mode_of(path), 0440U);
  // 90 characters: the 36-character UUID, the ':', and 53 characters for the key part.
  EXPECT_EQ(generated->access_token.size(), 90U);
  EXPECT_TRUE(generated->access_token.starts_with(kProbeId.to_string() + ":"));
  EXPECT_EQ(generated->access_token_message,
            "Access Token (probe ID:public key):\n" + generated->access_token +
                "\n\nEnter the access token in the Quarn web interface via “Setup” | “System "
                "Administration” | “Probes” | “Ostrel Probes” | “Access Tokens”.");

  // Loading recomputes the token from the stored seed, so it must match what generation returned.
  const auto loaded = run(Platform().load_identity(path, kProbeId));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->access_token, generated->access_token);
  EXPECT_EQ(loaded->path, path);

  // Another probe id changes only the part before the ':'.
  const auto other = run(Platform().load_identity(path, kOtherId));
  ASSERT_TRUE(other.has_value());
  // 37 is the 36-character UUID text plus the ':'. Everything from offset 37 on comes from the key
  // alone.
  EXPECT_EQ(other->access_token.substr(0, 37), kOtherId.to_string() + ":");
  EXPECT_EQ(other->access_token.substr(37), generated->access_token.substr(37));
}

TEST(PlatformIdentity, TheTokenMessageIsInTheCurrentLocale) {
  const TempDir dir;
  // The guard lives only inside the lambda, so the locale is restored before the assertions. The
  // message's language is fixed when generation runs.
  const auto generated = [&] {
    const test_support::LocaleGuard german("de-DE");
    return run(Platform().generate_identity(dir / "probe.key", kProbeId));
  }();
  ASSERT_TRUE(generated.has_value());
  EXPECT_TRUE(generated->access_token_message.starts_with(
      "Zugriffstoken (Probe-ID:öffentlicher Schlüssel):\n" + generated->access_token + "\n"));
}

TEST(PlatformIdentity, KeyFilesThatGiveNoIdentity) {
  const TempDir dir;
  // 33 bytes: a trailing newline is counted rather than trimmed, so a textual key with a line end
  // is refused.
  write_file(dir / "line.key", std::string(32, 'k') + "\n");
  write_file(dir / "empty.key", "");
  std::filesystem::create_directory(dir / "directory.key");
  const auto text = [&](const char* name) { return (dir / name).string(); };
  const std::string could_not = "could not read the probe identity at ";
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"missing.key", "no probe identity exists at " + text("missing.key")},
      {"line.key", could_not + text("line.key") + ": signing-key file " + text("line.key") +
                       " must be exactly 32 bytes, found 33"},
      {"empty.key", could_not + text("empty.key") + ": signing-key file " + text("empty.key") +
                        " must be exactly 32 bytes, found 0"},
      {"directory.key", could_not + text("directory.key") + ": read signing-key file " +
                            text("directory.key") + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const auto loaded = run(Platform().load_identity(dir / c.name, kProbeId));
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().message(), c.expected);
    // The operation and permission checks apply only to errors of the IdentityFailed kind. None of
    // these cases is a permission failure.
    if (const auto* failed = std::get_if<E::IdentityFailed>(&loaded.error().kind())) {
      EXPECT_EQ(failed->operation, IdentityOperation::Read);
      EXPECT_FALSE(failed->permission_denied) << c.name;
    }
  }
}

// What the unprivileged user gets from an operation: whether it was denied, and its message.
template <class Operation>
std::string as_unprivileged(Operation operation) {
  // Dropping privileges happens in a child, so the test process keeps its user. The result is
  // "<denied> <message>", "succeeded", or the privilege failure.
  return in_child([&] {
    if (!become_unprivileged()) return std::string("could not drop privileges");
    const auto result = run(operation());
    if (result) return std::string("succeeded");
    const auto* failed = std::get_if<E::IdentityFailed>(&result.error().kind());
    // Prints "true" only for an IdentityFailed error flagged permission_denied. Any other error
    // kind prints "false".
    return fmt::format("{} {}", failed && failed->permission_denied, result.error().message());
  });
}

TEST(PlatformIdentity, ADeniedKeyFileIsPermissionDenied) {
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The directory is opened to 0755 so the unprivileged user can reach the file. The key itself is
  // 0440 and owned by the generating user.
  const auto path = dir / "probe.key";
  // Outlives the awaits of the operations that the lambdas below start.
  const Platform platform;
  ASSERT_TRUE(run(platform.generate_identity(path, kProbeId)).has_value());
  const std::string old_seed = read_file(path);

  // Loading fails on reading the seed with EACCES (13) and is flagged as denied.
  EXPECT_EQ(as_unprivileged([&] { return platform.load_identity(path, kProbeId); }),
            "true could not read the probe identity at " + path.string() +
                ": read signing-key file " + path.string() + ": Permission denied (os error 13)");

  const std::string generated =
      as_unprivileged([&] { return platform.generate_identity(path, kProbeId); });
  // Generation fails already at creating the temp file, because the unprivileged user cannot write
  // into the 0755 directory.
  EXPECT_TRUE(generated.starts_with("true could not generate the probe identity at " +
                                    path.string() + ": create temp file in " + path.string() +
                                    ": Permission denied (os error 13)"))
      << generated;
  // The denied generation must leave the existing key untouched.
  EXPECT_EQ(read_file(path), old_seed);
}

}  // namespace
}  // namespace velkor_provisioning::platform
