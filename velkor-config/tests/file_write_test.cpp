/*
 * Checks ConfigFile::to_toml, which writes a ConfigFile back as TOML text. The write helper
 * unwraps the result or throws its error text. minimal reads kMinimalConfig, and full sets every
 * option on top of it. The tests compare exact bytes: tables in a fixed order separated by blank
 * lines, unset options and empty tables left out, and the quoting form chosen per string. A write,
 * read and write again must reproduce both the value and the bytes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config_text.hpp"
#include "test_support/config_text.hpp"
#include "test_support/pki.hpp"
#include "velkor_config/file.hpp"

namespace velkor_config {
namespace {

using namespace std::string_literals;

using test_support::kMinimalConfig;

std::string write(const ConfigFile& config) {
  auto text = config.to_toml();
  // The error is a plain string, so it can become the exception text directly.
  if (!text) throw std::runtime_error(text.error());
  return *text;
}

ConfigFile minimal() {
  return read(kMinimalConfig);
}

// Every field gets a non-default value, so each key must appear in the written text.
ConfigFile full() {
  ConfigFile config = minimal();
  config.name = "Probe north";
  config.transport.protocol = Protocol::Tcp;
  config.transport.address = Host::from_str("[fd00::1]").value();
  config.transport.port = 443;
  config.transport.server_name = DnsName::from_str("adapter.example").value();
  config.transport.auth_per_step_seconds =
      transport::auth::AuthStepSeconds::from_seconds(7).value();
  config.transport.ca_pem = tls::CaPem::from_str(test_support::test_ca(0).pem).value();
  config.vova.dir = "/srv/modules";
  // The braces fill console, file and journald in that order, the same order the keys are written.
  config.logging = LoggingSection{LogLevel::Info, LogLevel::Off, LogLevel::Trace};
  return config;
}

TEST(ConfigWrite, MinimalConfigurationIsFourLines) {
  EXPECT_EQ(write(minimal()), kMinimalConfig);
}

TEST(ConfigWrite, WritesEverySettingInFileOrder) {
  EXPECT_EQ(write(full()), "id = \"" + std::string(kId) +
                               "\"\n"
                               "name = \"Probe north\"\n"
                               "\n"
                               "[transport]\n"
                               "protocol = \"tcp\"\n"
                               "address = \"[fd00::1]\"\n"
                               "port = 443\n"
                               "server_name = \"adapter.example\"\n"
                               "auth_per_step_seconds = 7\n"
                               "ca_pem = \"\"\"\n" +
                               test_support::test_ca(0).pem +
                               "\"\"\"\n"
                               "\n"
                               "[vova]\n"
                               "dir = \"/srv/modules\"\n"
                               "\n"
                               "[logging]\n"
                               "console = \"info\"\n"
                               "file = \"off\"\n"
                               "journald = \"trace\"\n");
}

// Comments, blank lines, an empty logging table, reordered keys and defaults written out
// explicitly all vanish. Writing gives exactly the minimal text again.
TEST(ConfigWrite, LeavesOutDefaultsCommentsAndTheFileLayout) {
  const std::string text =
      "# written by hand\n"
      "\n"
      "id = \"" +
      std::string(kId) +
      "\"   # the probe\n"
      "\n\n"
      "[logging]\n"
      "\n"
      "[transport]\n"
      "auth_per_step_seconds = 5   # the default\n"
      "port = 23563\n"
      "address = \"adapter.example\"\n"
      "protocol = \"quic\"\n";
  EXPECT_EQ(write(read(text)), kMinimalConfig);
}

// Only set levels are written, still in console, file, journald order, whichever was set first.
TEST(ConfigWrite, WritesOnlyTheLogLevelsThatAreSet) {
  ConfigFile config = minimal();
  config.logging.journald = LogLevel::Debug;
  EXPECT_EQ(write(config), kMinimalConfig + "\n[logging]\njournald = \"debug\"\n");
  config.logging.console = LogLevel::Warn;
  EXPECT_EQ(write(config),
            kMinimalConfig + "\n[logging]\nconsole = \"warn\"\njournald = \"debug\"\n");
}

// The writer picks single-quoted literal strings for text with double quotes or backslashes. It
// picks triple-quoted strings when both quote kinds appear, and escapes for tabs and control
// bytes. A newline forces a multi-line string that opens with an extra newline, since TOML drops a
// newline right after the opening quotes.
TEST(ConfigWrite, NamesTakeTheStringFormTheyNeed) {
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {"Probe \"north\"", "name = 'Probe \"north\"'"},
      {"it's \"north\"", "name = \"\"\"it's \"north\"\"\"\""},
      {" padded\t", "name = \" padded\\t\""},
      {"C:\\probes", "name = 'C:\\probes'"},
      {"two\nlines", "name = \"\"\"\ntwo\nlines\"\"\""},
      {"bell\x07", "name = \"bell\\u0007\""},
  };
  for (const auto& c : cases) {
    ConfigFile config = minimal();
    config.name = c.name;
    const std::string text = write(config);
    // Matching with a newline on both sides makes the whole line match, not just part of one.
    EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << text;
  }
}

// The names mix quote runs, control bytes, a leading newline and trailing quotes. Each is also
// used inside the vova path, so both string kinds must survive the round trip.
TEST(ConfigWrite, WriteReadWriteGivesTheSameBytes) {
  std::vector<ConfigFile> configs = {minimal(), full()};
  for (const std::string name :
       {"Probe \"north\"", "it's \"north\"", "a\\b 'c' \"\"\" '''", "line\nfeed'''\"\"\"",
        "ctl\x01\x7f\r\b\f\t", "\nleading", "ends with \"\"", "ends with ''",
        "Gr\xc3\xbc\xc3\x9f"
        "e"}) {
    ConfigFile config = full();
    config.name = name;
    config.vova.dir = "/srv/" + name;
    configs.push_back(config);
  }
  for (const ConfigFile& config : configs) {
    const std::string first = write(config);
    const auto again = ConfigFile::from_str(first);
    ASSERT_TRUE(again) << again.error().message() << "\n" << first;
    // The read-back value must equal the one written, not just give similar text.
    EXPECT_EQ(*again, config) << first;
    EXPECT_EQ(write(*again), first);
  }
}

// Bytes that are not valid UTF-8 make to_toml fail, with a message naming whether the path or the
// name held them.
TEST(ConfigWrite, RefusesTextThatIsNotUtf8) {
  ConfigFile config = minimal();
  config.vova.dir = "/srv/\xff";
  EXPECT_EQ(config.to_toml().error(), "path contains invalid UTF-8 characters");
  config = minimal();
  config.name = "probe \xc3";
  EXPECT_EQ(config.to_toml().error(), "name contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace velkor_config
