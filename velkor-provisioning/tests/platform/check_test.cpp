/*
 * Tests Platform::check, which reads a configuration and an identity key and returns CheckProblem
 * findings, the configuration's before the key's. The findings helper flattens them to one line
 * each, with warnings marked, so most tests compare a single string, and an empty string means a
 * clean setup. Some cases run in a child process: one as an unprivileged user, one in a private
 * mount namespace in which the system certificate stores are hidden.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>

#include "test_support/config_text.hpp"
#include "test_support/files.hpp"
#include "test_support/pki.hpp"
#include "test_support/private_etc.hpp"
#include "test_support/process.hpp"
#include "test_support/run.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {
namespace {

using check::CheckProblem;
using test_support::become_unprivileged;
using test_support::in_child;
using test_support::kMinimalConfig;
using test_support::read_file;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

// The minimal configuration plus a test CA pinned as a TOML multi-line string, so check needs no
// system trust store.
std::string valid_with_ca() {
  const std::string& pem = test_support::test_ca(0).pem;
  return kMinimalConfig + "ca_pem = \"\"\"\n" + pem + "\"\"\"\n";
}

// Only the key's length and mode matter to check here, not its bytes.
void write_key(const std::filesystem::path& path, std::size_t length, mode_t mode) {
  write_file(path, std::string(length, 'k'));
  ::chmod(path.c_str(), mode);
}

// The findings as text, one per line, warnings marked.
std::string findings(const std::vector<CheckProblem>& problems) {
  std::string out;
  for (const auto& problem : problems) {
    out += (problem.is_warning() ? "warning: " : "") + problem.message() + "\n";
  }
  return out;
}

std::string check_of(const std::filesystem::path& config, const std::filesystem::path& key) {
  return findings(run(Platform().check(config, key)));
}

TEST(Check, AValidSetupHasNoFinding) {
  const TempDir dir;
  write_file(dir / "probe.toml", valid_with_ca());
  write_key(dir / "probe.key", 32, 0440);
  EXPECT_EQ(check_of(dir / "probe.toml", dir / "probe.key"), "");
}

TEST(Check, BothFilesAbsentAreTwoProblemsConfigurationFirst) {
  const TempDir dir;
  const auto problems = run(Platform().check(dir / "probe.toml", dir / "probe.key"));
  ASSERT_EQ(problems.size(), 2U) << findings(problems);
  EXPECT_TRUE(std::holds_alternative<CheckProblem::ConfigMissing>(problems[0].kind()));
  EXPECT_TRUE(std::holds_alternative<CheckProblem::KeyMissing>(problems[1].kind()));
  EXPECT_EQ(findings(problems), "no configuration at " + (dir / "probe.toml").string() +
                                    "\nno identity key at " + (dir / "probe.key").string() + "\n");
}

TEST(Check, EveryConfigurationProblemIsAFindingOfItsOwn) {
  const TempDir dir;
  const auto path = dir / "probe.toml";
  // check reports each of the parser's problems as its own ConfigInvalid finding, prefixed with
  // the path and in the parser's order; parsing the same text here keeps the test independent of
  // the messages' wording.
  write_file(path, "id = \"00000000-0000-0000-0000-000000000000\"\n[transport]\nport = 0\n");
  write_key(dir / "probe.key", 32, 0400);
  const auto problems = run(Platform().check(path, dir / "probe.key"));
  const auto parsed = velkor_config::ConfigFile::from_str(read_file(path));
  ASSERT_FALSE(parsed.has_value());
  ASSERT_EQ(parsed.error().problems().size(), 3U);
  ASSERT_EQ(problems.size(), 3U) << findings(problems);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::holds_alternative<CheckProblem::ConfigInvalid>(problems[i].kind()));
    EXPECT_EQ(problems[i].message(), path.string() + ": " + parsed.error().problems()[i].message());
  }
}

TEST(Check, AFileThatCannotBeReadEndsItsPartOnly) {
  const TempDir dir;
  // Reading a directory as a file fails with EISDIR (os error 21) for both parts.
  std::filesystem::create_directory(dir / "probe.toml");
  std::filesystem::create_directory(dir / "probe.key");
  write_file(dir / "latin1.toml", kMinimalConfig + "name = \"M\xfcller\"\n");
  // A directory has mode 0755, which would be a mode finding if the key part went on.
  EXPECT_EQ(check_of(dir / "probe.toml", dir / "probe.key"),
            "cannot read " + (dir / "probe.toml").string() + ": Is a directory (os error 21)\n" +
                "cannot read " + (dir / "probe.key").string() + ": Is a directory (os error 21)\n");
  // Invalid UTF-8 makes the configuration unreadable, yet check still goes on to the key, which
  // here is missing.
  EXPECT_EQ(check_of(dir / "latin1.toml", dir / "missing.key"),
            "cannot read " + (dir / "latin1.toml").string() +
                ": stream did not contain valid UTF-8\nno identity key at " +
                (dir / "missing.key").string() + "\n");
}

TEST(Check, AShortKeyWithAWideModeIsALengthProblemThenAModeWarning) {
  const TempDir dir;
  write_file(dir / "probe.toml", valid_with_ca());
  const auto key = dir / "probe.key";
  // 31 bytes with mode 0644: the length is an error and comes first, and the mode is only a
  // warning.
  write_key(key, 31, 0644);
  const auto problems = run(Platform().check(dir / "probe.toml", key));
  ASSERT_EQ(problems.size(), 2U) << findings(problems);
  const auto* length = std::get_if<CheckProblem::KeyLength>(&problems[0].kind());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->expected, 32U);
  EXPECT_EQ(length->found, 31U);
  EXPECT_EQ(findings(problems), key.string() + " must be 32 bytes, found 31\nwarning: " +
                                    key.string() + " has mode 0644; expected 0400 or 0440\n");
}

TEST(Check, OnlyOwnerAndGroupReadPassAsKeyModes) {
  const TempDir dir;
  write_file(dir / "probe.toml", valid_with_ca());
  const auto key = dir / "probe.key";
  // Every mode that grants no more than 0440 passes, down to 0000.
  for (const mode_t mode : {0400, 0440, 0040, 0000}) {
    write_key(key, 32, mode);
    EXPECT_EQ(check_of(dir / "probe.toml", key), "") << std::oct << mode;
  }
  struct Case {
    mode_t mode;
    const char* shown;
  };
  // The special bits count too, and the mode is always shown with four digits.
  const Case wide[] = {{0600, "0600"},  {0444, "0444"},  {0640, "0640"}, {0400 | 0001, "0401"},
                       {02440, "2440"}, {04400, "4400"}, {01440, "1440"}};
  for (const auto& c : wide) {
    write_key(key, 32, c.mode);
    EXPECT_EQ(check_of(dir / "probe.toml", key),
              "warning: " + key.string() + " has mode " + c.shown + "; expected 0400 or 0440\n");
  }
}

TEST(Check, AKeyThatMayNotBeReadIsOnlyUnreadable) {
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto key = dir / "probe.key";
  // Owner-only: unreadable for anyone else, and a mode finding if the mode were looked at.
  write_key(key, 32, 0600);
  // Only root can drop to another user, for whom the owner-only key cannot be opened.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the key as another user";
  const std::string out = in_child([&] {
    if (!become_unprivileged()) return std::string("could not drop privileges\n");
    return check_of(dir / "probe.toml", key);
  });
  // EACCES (os error 13) is the key's only finding: no length or mode finding follows.
  EXPECT_EQ(out, "no configuration at " + (dir / "probe.toml").string() + "\ncannot read " +
                     key.string() + ": Permission denied (os error 13)\n");
}

// Runs `body` in a child whose /etc/ssl and /etc/pki (and /etc/security/certificates) are empty,
// in a mount namespace of its own: the host's system trust store is never touched.
std::string without_system_certificates(const std::function<std::string()>& body) {
  // make_mounts_private first keeps the child's mounts from reaching the host; each store that
  // exists is then covered by an empty tmpfs, and missing ones are skipped. Failures come back as
  // text, so the parent's assertion shows them.
  return in_child([&] {
    const auto stores = {"/etc/ssl", "/etc/pki", "/etc/security/certificates"};
    if (auto made = test_support::make_mounts_private(stores); !made) return made.error() + "\n";
    for (const char* dir : stores) {
      if (!std::filesystem::exists(dir)) continue;
      if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
        return std::string("cannot hide ") + dir + ": " + std::strerror(errno) + "\n";
      }
    }
    return body();
  });
}

TEST(Check, AConfigurationWithoutCaNeedsTheSystemTrustStore) {
  // Skips where private mounts are not available.
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  const TempDir dir;
  write_file(dir / "system.toml", kMinimalConfig);
  write_file(dir / "pinned.toml", valid_with_ca());
  write_key(dir / "probe.key", 32, 0440);
  // Without ca_pem the empty system store is a finding; with the CA pinned the same key gives
  // none, so nothing follows the "--".
  const std::string out = without_system_certificates([&] {
    return check_of(dir / "system.toml", dir / "probe.key") + "--\n" +
           check_of(dir / "pinned.toml", dir / "probe.key");
  });
  EXPECT_EQ(out,
            "no usable certificates in the system trust store; to trust a specific CA instead, set "
            "`[transport] ca_pem`, for example with `marlisk provision --address <Quarn host> "
            "--ca-pem-path <file>`\n--\n");
}

}  // namespace
}  // namespace velkor_provisioning::platform
