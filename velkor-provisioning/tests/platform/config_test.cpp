/*
 * Tests Platform's loading and saving of the configuration file, each asynchronous call driven to
 * completion through run. The loading tests check that a good file yields its id, and that a
 * missing file, a directory and a file that is not UTF-8 give different messages. They also check
 * that an invalid file reports every problem found, prefixed by its path. The saving tests check
 * the written text and its mode, and that an empty logging table is dropped. They check that a
 * relative path comes back as given, and that permission_denied is set only when the file system
 * refuses access.
 */
#include <gtest/gtest.h>

#include "test_support/config_text.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/process.hpp"
#include "test_support/run.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {
namespace {

using test_support::become_unprivileged;
using test_support::in_child;
using test_support::kMinimalConfig;
using test_support::LogCapture;
using test_support::mode_of;
using test_support::read_file;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;
using E = ProvisioningError;

TEST(LoadConfig, ReadsAValidFile) {
  const TempDir dir;
  write_file(dir / "probe.toml", kMinimalConfig);
  const auto config = run(Platform().load_config(dir / "probe.toml"));
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_EQ(config->id.to_string(), "7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f");
}

TEST(LoadConfig, TellsAMissingFileFromAnUnreadableOne) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "directory.toml");
  // The appended byte is not valid UTF-8, so reading fails before any parsing and gives the UTF-8
  // message rather than a config problem.
  write_file(dir / "latin1.toml", kMinimalConfig + "name = \"M\xfcller\"\n");
  struct Case {
    std::filesystem::path path;
    std::string expected;
  };
  // The missing file's message has no OS error suffix, while each unreadable file adds the
  // underlying error after a colon.
  const Case cases[] = {
      {dir / "missing.toml", "there is no configuration at " + (dir / "missing.toml").string()},
      {dir / "directory.toml", "could not read the configuration at " +
                                   (dir / "directory.toml").string() +
                                   ": Is a directory (os error 21)"},
      {dir / "latin1.toml", "could not read the configuration at " +
                                (dir / "latin1.toml").string() +
                                ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto config = run(Platform().load_config(c.path));
    ASSERT_FALSE(config.has_value()) << c.path;
    EXPECT_EQ(config.error().message(), c.expected);
  }
}

TEST(LoadConfig, AnInvalidFileGivesEveryProblem) {
  const TempDir dir;
  const auto path = dir / "probe.toml";
  // The text parses but breaks three rules, so the error must be ConfigInvalid with all three
  // problems listed, not just the first.
  write_file(path, "id = \"00000000-0000-0000-0000-000000000000\"\n[transport]\nport = 0\n");
  const auto config = run(Platform().load_config(path));
  ASSERT_FALSE(config.has_value());
  const auto* invalid = std::get_if<E::ConfigInvalid>(&config.error().kind());
  ASSERT_NE(invalid, nullptr) << config.error().debug();
  EXPECT_EQ(invalid->path, path);
  EXPECT_EQ(invalid->problems.problems().size(), 3U) << invalid->problems.message();
  // The top-level message is the path, a colon and the joined problems, so changing either format
  // breaks this line.
  EXPECT_EQ(config.error().message(), path.string() + ": " + invalid->problems.message());
}

// value() unwraps the parse, so if kMinimalConfig stopped parsing, every test using this would
// fail here.
velkor_config::ConfigFile valid_config() {
  return velkor_config::ConfigFile::from_str(kMinimalConfig).value();
}

TEST(SaveConfigToPath, WritesTheFileWithoutAnEmptyLoggingTable) {
  const TempDir dir;
  const auto path = dir / "etc/probe.toml";
  // An empty [logging] table is added, and saving must drop it, which is why the written text
  // equals kMinimalConfig exactly.
  write_file(dir / "read.toml", kMinimalConfig + "\n[logging]\n");
  const auto loaded = run(Platform().load_config(dir / "read.toml"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();

  // The etc directory under the temp dir does not exist yet, so success also shows that the
  // missing parent directories are created.
  const auto written = run(Platform().save_config_to_path(*loaded, path));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(*written, path);
  EXPECT_EQ(read_file(path), kMinimalConfig);
  // Octal 0640: the owner may read and write, the group may read, others get nothing.
  EXPECT_EQ(mode_of(path), 0640U);
}

TEST(SaveConfigToPath, GivesARelativePathBackUnchanged) {
  const TempDir dir;
  // chdir affects the whole process, so it runs inside in_child and only the returned string comes
  // back. Every failure path returns text that cannot equal the expected path.
  const std::string report = in_child([&] {
    if (::chdir(dir.path().c_str()) != 0) return std::string("chdir failed");
    const auto written = run(Platform().save_config_to_path(valid_config(), "conf/probe.toml"));
    if (!written) return written.error().message();
    return written->string();
  });
  EXPECT_EQ(report, "conf/probe.toml");
  EXPECT_EQ(read_file(dir / "conf/probe.toml"), kMinimalConfig);
}

TEST(SaveConfigToPath, AnUnwritableTextIsNotWrittenAndNotDenied) {
  const TempDir dir;
  auto config = valid_config();
  config.vova.dir = "/srv/\xff";
  const auto written = run(Platform().save_config_to_path(config, dir / "probe.toml"));
  ASSERT_FALSE(written.has_value());
  const auto* failed = std::get_if<E::ConfigNotWritten>(&written.error().kind());
  ASSERT_NE(failed, nullptr) << written.error().debug();
  EXPECT_EQ(failed->message, "path contains invalid UTF-8 characters");
  EXPECT_FALSE(failed->permission_denied);
  EXPECT_FALSE(std::filesystem::exists(dir / "probe.toml"));
}

TEST(SaveConfigToPath, AFailedWriteIsLoggedAndDeniedOnlyForPermission) {
  const TempDir dir;
  // A file where the directory should be: the write fails, but not for want of permission.
  write_file(dir / "blocker", "");
  const LogCapture events;
  // A directory named blocker cannot be created because a regular file already has that name, so
  // the OS reports EEXIST (17).
  const auto blocked = run(Platform().save_config_to_path(valid_config(), dir / "blocker/p.toml"));
  ASSERT_FALSE(blocked.has_value());
  const auto* failed = std::get_if<E::ConfigNotWritten>(&blocked.error().kind());
  ASSERT_NE(failed, nullptr) << blocked.error().debug();
  EXPECT_EQ(failed->message,
            "create " + (dir / "blocker").string() + ": File exists (os error 17)");
  EXPECT_FALSE(failed->permission_denied);
  ASSERT_EQ(events.lines().size(), 1U);
  EXPECT_TRUE(events.lines()[0].starts_with("DEBUG velkor_provisioning::platform: write failed"));

  // The unprivileged user may not write into the root-owned directory.
  ::chmod(dir.path().c_str(), 0755);
  // The report begins with whether permission_denied was set, followed by the message, so one
  // string comparison checks both.
  const std::string report = in_child([&] {
    if (!become_unprivileged()) return std::string("could not drop privileges");
    const auto written = run(Platform().save_config_to_path(valid_config(), dir / "probe.toml"));
    if (written) return std::string("written");
    const auto* denied = std::get_if<E::ConfigNotWritten>(&written.error().kind());
    return fmt::format("{} {}", denied && denied->permission_denied, written.error().message());
  });
  // The write goes through a temporary file, and creating it is the step refused with EACCES (13).
  EXPECT_TRUE(report.starts_with("true could not write the configuration to " +
                                 (dir / "probe.toml").string() + ": create temp file in " +
                                 (dir / "probe.toml").string() +
                                 ": Permission denied (os error 13)"))
      << report;
  EXPECT_FALSE(std::filesystem::exists(dir / "probe.toml"));
}

}  // namespace
}  // namespace velkor_provisioning::platform
