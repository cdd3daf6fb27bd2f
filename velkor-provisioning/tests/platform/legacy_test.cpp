/*
 * Checks how Platform reads the probe id from a legacy YAML config, and when it offers that config
 * at all. Only the first line that begins exactly with "id:" counts. Its value is trimmed of ASCII
 * and Unicode white space, a matching pair of quotes is removed, and a "#" comment is dropped only
 * when white space precedes it. Several UUID spellings are accepted, but not the nil UUID. A
 * missing id line gives LegacyNoProbeId, while a bad value or a file that cannot be read as text
 * gives LegacyUnreadable. Both errors carry the file's path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/files.hpp"
#include "test_support/private_etc.hpp"
#include "test_support/process.hpp"
#include "test_support/run.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {
namespace {

using test_support::become_unprivileged;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;
using E = ProvisioningError;

// Accepted spellings are compared in their lowercase hyphenated text form, so every good case
// expects exactly this string.
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The probe id, "no probe id", or "unreadable: " and the message; the error names the file.
std::string legacy_probe_id_of(const std::filesystem::path& path) {
  const auto id = run(Platform().legacy_probe_id(path));
  if (id) return id->to_string();
  // Both error kinds must name the file that was read. The EXPECT checks this without changing the
  // returned text.
  if (const auto* none = std::get_if<E::LegacyNoProbeId>(&id.error().kind())) {
    EXPECT_EQ(none->path, path);
    return "no probe id";
  }
  if (const auto* unreadable = std::get_if<E::LegacyUnreadable>(&id.error().kind())) {
    EXPECT_EQ(unreadable->path, path);
    return "unreadable: " + unreadable->message;
  }
  // Any other error kind falls back to its debug text, so a mismatch shows what came back.
  return id.error().debug();
}

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class LegacyProbeId : public ::testing::TestWithParam<Case> {};

TEST_P(LegacyProbeId, ReadsTheFirstIdLine) {
  const TempDir dir;
  write_file(dir / "config.yaml", GetParam().text);
  EXPECT_EQ(legacy_probe_id_of(dir / "config.yaml"), GetParam().expected);
}

const std::string id(kId);
// The start of the message for every refused value. The value is quoted with escapes, which is why
// the unclosed-quote case shows \".
const std::string unusable = "unreadable: the probe id ";

// Case notes: "#" directly after the value, or a value that itself begins with "#", stays part of
// the value. Quotes protect a "#" inside them. A lone opening quote is not removed. An empty
// value, even before CRLF, is an empty string. An id line that is indented, upper case, prefixed,
// or commented out is no id line. Only the first id line is read, even when a later one would be
// valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyProbeId,
    ::testing::Values(
        Case{"Plain", "id: " + id + "\n", id},
        Case{"AmongOtherKeysWithoutLastLineEnd", "---\nname: probe\nlog: debug\nid: " + id, id},
        Case{"DoubleQuotedWithComment", "id: \"" + id + "\" # from the installer\n", id},
        Case{"SingleQuotedWithComment", "id: '" + id + "'\t# from the installer\n", id},
        Case{"CommentAfterBlank", "id: " + id + " # from the installer\n", id},
        Case{"CommentAfterTab", "id:\t" + id + "\t#x\n", id},
        Case{"UnicodeWhiteSpaceAround", "id:\u00a0" + id + "\u2003\n", id},
        Case{"CrLfLineEnds", "name: probe\r\nid: " + id + "\r\nlog: debug\r\n", id},
        Case{"BracesInUpperCase", "id: {67E55044-10B1-426F-9247-BB680E5FE0C8}\n", id},
        Case{"Urn", "id: urn:uuid:" + id + "\n", id},
        Case{"Simple", "id: 67e5504410b1426f9247bb680e5fe0c8\n", id},
        Case{"HashWithoutBlankIsPartOfTheValue", "id: " + id + "#x\n",
             unusable + "\"" + id + "#x\" is not a usable UUID"},
        Case{"CommentAloneIsTheValue", "id: # " + id + "\n",
             unusable + "\"# " + id + "\" is not a usable UUID"},
        Case{"NoCommentInsideQuotes", "id: '" + id + " # x'\n",
             unusable + "\"'" + id + " # x'\" is not a usable UUID"},
        Case{"UnclosedQuote", "id: \"" + id + "\n",
             unusable + "\"\\\"" + id + "\" is not a usable UUID"},
        Case{"EmptyValue", "id:\nname: probe\n", unusable + "\"\" is not a usable UUID"},
        Case{"EmptyValueBeforeCrLf", "id:  \r\n", unusable + "\"\" is not a usable UUID"},
        Case{"NilUuid", "id: 00000000-0000-0000-0000-000000000000\n",
             unusable + "\"00000000-0000-0000-0000-000000000000\" is not a usable UUID"},
        Case{"OnlyTheFirstIdLineCounts", "id: probe-7\nid: " + id + "\n",
             unusable + "\"probe-7\" is not a usable UUID"},
        Case{"IndentedUpperCaseAndOtherKeysAreNoIdLines",
             "  id: " + id + "\nID: " + id + "\nprobe_id: " + id + "\n#id: " + id + "\n",
             "no probe id"},
        Case{"EmptyFile", "", "no probe id"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LegacyProbeIdFile, AFileThatCannotBeReadAsTextIsUnreadable) {
  const TempDir dir;
  // \xfc is not valid UTF-8, so the whole file is refused even though its id line is fine.
  write_file(dir / "latin1.yaml", "name: M\xfcller\nid: " + id + "\n");
  std::filesystem::create_directory(dir / "directory.yaml");
  // A missing file is unreadable (ENOENT), not "no probe id".
  EXPECT_EQ(legacy_probe_id_of(dir / "missing.yaml"),
            "unreadable: No such file or directory (os error 2)");
  EXPECT_EQ(legacy_probe_id_of(dir / "latin1.yaml"),
            "unreadable: stream did not contain valid UTF-8");
  EXPECT_EQ(legacy_probe_id_of(dir / "directory.yaml"), "unreadable: Is a directory (os error 21)");
}

TEST(FindLegacyConfig, OffersTheFileWhenItIsThereEvenIfUnreadable) {
  // The test needs a private /etc, and it is skipped when none can be made.
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  const auto described = [](const std::optional<std::filesystem::path>& path) {
    return path ? path->string() : std::string("none");
  };
  const std::string report = test_support::in_private_etc(
      [] {},
      [&] {
        // Nothing has been created yet, so the first answer is "none".
        std::string seen = described(Platform().find_legacy_config());
        std::filesystem::create_directories("/etc/hollvik/ostrelprobe");
        // The file's mode is then set to 0, so no one can read it.
        write_file("/etc/hollvik/ostrelprobe/config.yaml", "id: x\n");
        ::chmod("/etc/hollvik/ostrelprobe/config.yaml", 0);
        // Owned by the unprivileged user, who can then take away its own right to search it.
        if (::chown("/etc/hollvik", 65534, 65534) != 0 || !become_unprivileged()) {
          return std::string("could not drop privileges");
        }
        // The unreadable file is still offered: its existence is enough.
        seen += " " + described(Platform().find_legacy_config());
        ::chmod("/etc/hollvik", 0600);
        // Without the search bit on the top directory, the file can no longer be seen, so the
        // answer is "none".
        return seen + " " + described(Platform().find_legacy_config());
      });
  EXPECT_EQ(report, "none /etc/hollvik/ostrelprobe/config.yaml none");
}

}  // namespace
}  // namespace velkor_provisioning::platform
