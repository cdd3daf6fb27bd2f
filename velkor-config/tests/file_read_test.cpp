/*
 * Checks how ConfigFile::from_str turns TOML text into a ConfigFile or refuses it with a list of
 * problems. Valid texts are built from kHead and kValid, and most cases append lines to them. The
 * problems helper reduces a result to its messages, so whole expected lists can be compared, with
 * an empty list meaning the text was read. The tests pin several things: the exact message texts,
 * and the order of problems, with checked keys first in schema order and unknown keys last. They
 * also pin the single Syntax problem that replaces all others when the TOML reader fails, the
 * display and debug forms, and the dotted helper.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "config_text.hpp"
#include "file_raw.hpp"
#include "test_support/pki.hpp"
#include "velkor_config/file.hpp"

namespace velkor_config {
namespace {

using namespace std::string_literals;

// Holds only the mandatory id. A text also needs a transport table with an address to be read, as
// the empty-text case below shows.
const std::string kHead = "id = \"" + std::string(kId) + "\"\n";
// The smallest text that is read. Its transport table is last and still open, so key lines
// appended after it land inside that table.
const std::string kValid = kHead + "[transport]\naddress = \"adapter.example\"\n";

// The messages of a refused text's problems; nothing for a text that is read.
std::vector<std::string> problems(const std::string& text) {
  // The result converts to false when the text is refused, and error() then gives the collected
  // problems.
  const auto config = ConfigFile::from_str(text);
  std::vector<std::string> messages;
  if (!config) {
    for (const auto& problem : config.error().problems())
      messages.push_back(problem.message());
  }
  // Stays empty for a text that is read, so an accepting case compares equal to Messages{}.
  return messages;
}

using Messages = std::vector<std::string>;

// Whatever the file leaves out stays nullopt, and the two optional sections equal their
// default-constructed values.
TEST(ConfigRead, MinimalFileLeavesEveryOptionUnset) {
  const ConfigFile config = read(kValid);
  EXPECT_EQ(config.id.to_string(), kId);
  EXPECT_EQ(config.transport.address.as_str(), "adapter.example");
  EXPECT_EQ(config.name, std::nullopt);
  EXPECT_EQ(config.transport.protocol, std::nullopt);
  EXPECT_EQ(config.transport.port, std::nullopt);
  EXPECT_EQ(config.transport.server_name, std::nullopt);
  EXPECT_EQ(config.transport.auth_per_step_seconds, std::nullopt);
  EXPECT_EQ(config.transport.ca_pem, std::nullopt);
  // Whole-section equality covers every field of vova and logging at once.
  EXPECT_EQ(config.vova, VovaSection{});
  EXPECT_EQ(config.logging, LoggingSection{});
}

// Every key is given a value other than its default, so each one must come back exactly as written
// rather than be folded to unset.
TEST(ConfigRead, HoldsEverySettingAsWritten) {
  const std::string text =
      "id = \"{7F1D5C3E-2B4A-4C8E-9F00-1A2B3C4D5E6F}\"\n"
      "name = \"  Probe \\\"north\\\" \"\n"
      "[transport]\n"
      "protocol = \"tcp\"\n"
      "address = \"[fd00::1]\"\n"
      "port = 443\n"
      "server_name = \"Adapter.example.\"\n"
      "auth_per_step_seconds = 10\n"
      "ca_pem = '''\n" +
      test_support::test_ca(0).pem +
      "'''\n"
      "[vova]\n"
      "dir = \"/srv/modules\"\n"
      "[logging]\n"
      "console = \"info\"\n"
      "file = \"OFF\"\n"
      "journald = \"TrAcE\"\n";
  const ConfigFile config = read(text);
  EXPECT_EQ(config.id.to_string(), kId);
  // Leading and trailing spaces are kept, and the escaped quotes become plain quotes; nothing
  // beyond unescaping is applied.
  EXPECT_EQ(config.name, "  Probe \"north\" ");
  EXPECT_EQ(config.transport.protocol, Protocol::Tcp);
  // An IPv6 address is held in its bracketed text form.
  EXPECT_EQ(config.transport.address.as_str(), "[fd00::1]");
  EXPECT_EQ(config.transport.port, 443);
  ASSERT_TRUE(config.transport.server_name);
  // The capital letter and the trailing dot both survive, so server names are not normalized when
  // read.
  EXPECT_EQ(config.transport.server_name->as_str(), "Adapter.example.");
  ASSERT_TRUE(config.transport.auth_per_step_seconds);
  EXPECT_EQ(config.transport.auth_per_step_seconds->seconds(), 10);
  ASSERT_TRUE(config.transport.ca_pem);
  // The PEM was given as a multi-line literal string and comes back byte for byte.
  EXPECT_EQ(config.transport.ca_pem->text(), test_support::test_ca(0).pem);
  EXPECT_EQ(config.vova.dir, std::filesystem::path("/srv/modules"));
  // A level of info is held, not folded to unset.
  EXPECT_EQ(config.logging.console, LogLevel::Info);
  // Level names are matched without regard to ASCII case: OFF reads as Off and TrAcE as Trace.
  EXPECT_EQ(config.logging.file, LogLevel::Off);
  EXPECT_EQ(config.logging.journald, LogLevel::Trace);
}

// quic, port 23563 and 5 seconds are the defaults, and writing them explicitly still leaves the
// fields unset.
TEST(ConfigRead, FoldsTheThreeDefaultsToUnset) {
  const ConfigFile config = read(kHead +
                                 "[transport]\nprotocol = \"quic\"\naddress = \"192.0.2.7\"\n"
                                 "port = 23563\nauth_per_step_seconds = 5\n");
  EXPECT_EQ(config.transport.protocol, std::nullopt);
  EXPECT_EQ(config.transport.port, std::nullopt);
  EXPECT_EQ(config.transport.auth_per_step_seconds, std::nullopt);

  // Values next to the defaults, here the lower bounds of 1, are kept, so only the exact default
  // is folded to unset.
  const ConfigFile other = read(kHead +
                                "[transport]\naddress = \"192.0.2.7\"\n"
                                "port = 1\nauth_per_step_seconds = 1\n");
  EXPECT_EQ(other.transport.port, 1);
  EXPECT_EQ(other.transport.auth_per_step_seconds->seconds(), 1);
}

// Plain hex, upper-case hyphenated, braced and upper-case URN forms of one UUID must all read to
// the same id.
TEST(ConfigRead, AcceptsEveryTextFormOfTheProbeId) {
  for (const std::string_view id :
       {"7f1d5c3e2b4a4c8e9f001a2b3c4d5e6f", "7F1D5C3E-2B4A-4C8E-9F00-1A2B3C4D5E6F",
        "{7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f}",
        "URN:UUID:7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f"}) {
    const ConfigFile config =
        read("id = \"" + std::string(id) + "\"\n[transport]\naddress = \"a.example\"\n");
    // The id is streamed into the failure so the output shows which form failed.
    EXPECT_EQ(config.id.to_string(), kId) << id;
  }
}

// One refused or accepted value: the lines of its table, appended to a valid file.
TEST(ConfigRead, RefusesEachBadValueWithItsKey) {
  // The cases pin the boundaries. Port 65535 is read and 65536 is refused. Seconds 0 and 11 fail
  // the 1 to 10 range check, even at the largest 64-bit integer, while -1 fails as not unsigned.
  // Protocol names must match exactly, with no change of case or spacing. Log levels accept INFO
  // but refuse the escaped non-ASCII capital, a tab or a partial name. A wrong TOML type gives an
  // invalid type message instead of a range message.
  const struct {
    std::string lines;
    std::string message;  // "" when the value is accepted
  } cases[] = {
      {"[transport]\nport = 0",
       "`transport.port`: invalid value: integer `0`, expected a nonzero u16"},
      {"[transport]\nport = -1",
       "`transport.port`: invalid value: integer `-1`, expected a nonzero u16"},
      {"[transport]\nport = 65536",
       "`transport.port`: invalid value: integer `65536`, expected a nonzero u16"},
      {"[transport]\nport = 65535", ""},
      {"[transport]\nport = \"443\"",
       "`transport.port`: invalid type: string \"443\", expected a nonzero u16"},
      {"[transport]\nport = 443.0",
       "`transport.port`: invalid type: floating point `443.0`, expected a nonzero u16"},
      {"[transport]\nauth_per_step_seconds = 0",
       "`transport.auth_per_step_seconds`: 0 is not between 1 and 10 seconds"},
      {"[transport]\nauth_per_step_seconds = 11",
       "`transport.auth_per_step_seconds`: 11 is not between 1 and 10 seconds"},
      {"[transport]\nauth_per_step_seconds = 300",
       "`transport.auth_per_step_seconds`: 300 is not between 1 and 10 seconds"},
      {"[transport]\nauth_per_step_seconds = 9223372036854775807",
       "`transport.auth_per_step_seconds`: 9223372036854775807 is not between 1 and 10 seconds"},
      {"[transport]\nauth_per_step_seconds = -1",
       "`transport.auth_per_step_seconds`: invalid value: integer `-1`, expected u64"},
      {"[transport]\nauth_per_step_seconds = 2.5",
       "`transport.auth_per_step_seconds`: invalid type: floating point `2.5`, expected u64"},
      {"[transport]\nauth_per_step_seconds = \"5\"",
       "`transport.auth_per_step_seconds`: invalid type: string \"5\", expected u64"},
      {"[transport]\nprotocol = \"QUIC\"",
       "`transport.protocol`: unknown variant `QUIC`, expected `quic` or `tcp`"},
      {"[transport]\nprotocol = \"Tcp\"",
       "`transport.protocol`: unknown variant `Tcp`, expected `quic` or `tcp`"},
      {"[transport]\nprotocol = \" tcp\"",
       "`transport.protocol`: unknown variant ` tcp`, expected `quic` or `tcp`"},
      {"[transport]\nprotocol = true",
       "`transport.protocol`: invalid type: boolean `true`, expected string only"},
      {"[transport]\nprotocol = { quic = {} }",
       "`transport.protocol`: invalid type: map, expected string only"},
      {"[transport]\nserver_name = \"fd00::1\"",
       "`transport.server_name`: \"fd00::1\" is an IP address, not a DNS name"},
      {"[transport]\nserver_name = 5",
       "`transport.server_name`: invalid type: integer `5`, expected a string"},
      {"[transport]\nca_pem = \"\"", "`transport.ca_pem`: no PEM CERTIFICATE block"},
      {"[transport]\nca_pem = []", "`transport.ca_pem`: invalid type: sequence, expected a string"},
      {"[vova]\ndir = 1", "`vova.dir`: invalid type: integer `1`, expected path string"},
      {"[logging]\nconsole = \"INFO\"", ""},
      {"[logging]\nconsole = \" info\"",
       "`logging.console`: \" info\" is not a log level (off, error, warn, info, debug, trace)"},
      {"[logging]\nfile = \"inf\"",
       "`logging.file`: \"inf\" is not a log level (off, error, warn, info, debug, trace)"},
      {"[logging]\njournald = \"\"",
       "`logging.journald`: \"\" is not a log level (off, error, warn, info, debug, trace)"},
      {"[logging]\njournald = \"warning\"",
       "`logging.journald`: \"warning\" is not a log level (off, error, warn, info, debug, trace)"},
      {"[logging]\nconsole = \"\\u0130NFO\"",
       "`logging.console`: \"\xc4\xb0NFO\" is not a log level (off, error, warn, info, debug, "
       "trace)"},
      {"[logging]\nconsole = \"in\\tfo\"",
       "`logging.console`: \"in\\tfo\" is not a log level (off, error, warn, info, debug, trace)"},
      {"[logging]\nconsole = 3", "`logging.console`: invalid type: integer `3`, expected a string"},
      {"[logging]\nconsole = 1979-05-27T07:32:00Z",
       "`logging.console`: invalid type: datetime `1979-05-27T07:32:00Z`, expected a string"},
  };
  // For a line such as port = 0 under [transport], the header is cut off, leaving a newline and
  // port = 0. That key then lands in kValid's open transport table. Repeating the header would
  // define the table twice, which TOML forbids.
  for (const auto& c : cases) {
    // The transport lines extend the valid file's own table.
    const std::string text = c.lines.starts_with("[transport]")
                                 ? kValid + c.lines.substr(std::string("[transport]").size()) + "\n"
                                 : kValid + c.lines + "\n";
    // Each case adds a single value to an otherwise valid file, so at most one message is
    // expected.
    const Messages expected = c.message.empty() ? Messages{} : Messages{c.message};
    EXPECT_EQ(problems(text), expected) << text;
  }
}

// One pass collects every problem rather than stopping at the first. Checked keys are reported in
// a fixed schema order whatever their order in the text: id, name, transport fields, vova, then
// logging. Unknown keys come after all checks, sorted by their bytes.
TEST(ConfigRead, ReportsProblemsInSchemaOrderAndUnknownKeysLast) {
  // In the byte-order case, B sorts before a because upper-case ASCII letters have lower byte
  // values. The quoted key a.b is one key, sorting after a. The key whose first byte is 0x80 or
  // above comes after all ASCII keys.
  const struct {
    std::string name;
    std::string text;
    Messages messages;
  } cases[] = {
      {"empty text", "", {"missing mandatory key `id`", "missing mandatory key `transport`"}},
      {"nil id without transport",
       "id = \"00000000-0000-0000-0000-000000000000\"\n",
       {"`id` must not be the nil UUID", "missing mandatory key `transport`"}},
      {"transport without address",
       kHead + "[transport]\nport = 0\nprotocol = \"udp\"\n",
       {"`transport.protocol`: unknown variant `udp`, expected `quic` or `tcp`",
        "missing mandatory key `transport.address`",
        "`transport.port`: invalid value: integer `0`, expected a nonzero u16"}},
      {"blank name and relative directory",
       "name = \" \\t\\u3000\"\n[vova]\ndir = \"modules\"\n",
       {"missing mandatory key `id`", "`name` must not be empty",
        "missing mandatory key `transport`", "`vova.dir` must be an absolute path"}},
      {"empty name and empty directory",
       kHead + "name = \"\"\n[transport]\naddress = \"a.example\"\n[vova]\ndir = \"\"\n",
       {"`name` must not be empty", "`vova.dir` must be an absolute path"}},
      {"old nats table",
       kValid + "[nats]\nurl = \"nats://x\"\nuser = \"u\"\n[nats.tls]\nca = 1\n",
       {"unknown key `nats`"}},
      {"unknown keys in key order after the checks",
       "zeta = 1\n" + kHead +
           "alpha = 2\n[transport]\nextra = 3\naddress = \"a.example\"\nport = 0\n",
       {"`transport.port`: invalid value: integer `0`, expected a nonzero u16",
        "unknown key `alpha`", "unknown key `transport.extra`", "unknown key `zeta`"}},
      {"unknown keys of every table",
       kValid + "[vova]\nold = 1\n[logging]\nlevel = \"info\"\n[[history]]\nat = "
                "1\n[[history]]\nat = 2\n",
       {"unknown key `history`", "unknown key `logging.level`", "unknown key `vova.old`"}},
      {"keys inside a known leaf are not noted",
       kValid + "port = { value = 1 }\n",
       {"`transport.port`: invalid type: map, expected a nonzero u16"}},
      {"keys compared byte by byte",
       kHead +
           "\"\xc3\xa9\" = 1\nB = 1\na = 1\n\"a.b\" = 1\n[transport]\naddress = \"a.example\"\n",
       {"unknown key `B`", "unknown key `a`", "unknown key `a.b`", "unknown key `\xc3\xa9`"}},
      {"every key bad",
       "aaa = 0\nid = \"xyz\"\nname = 5\n"
       "[transport]\nprotocol = 1\naddress = \"fd00::1\"\nport = \"443\"\n"
       "server_name = \"192.0.2.7\"\nauth_per_step_seconds = 2.5\nca_pem = \"x\"\n"
       "[vova]\ndir = true\n"
       "[logging]\nconsole = []\nfile = {}\njournald = 1979-05-27\n",
       {"`id`: UUID parsing failed: invalid character: found `x` at 1",
        "`name`: invalid type: integer `5`, expected a string",
        "`transport.protocol`: invalid type: integer `1`, expected string only",
        "`transport.address`: \"fd00::1\" is an IPv6 address: write it in brackets, [fd00::1]",
        "`transport.port`: invalid type: string \"443\", expected a nonzero u16",
        "`transport.server_name`: \"192.0.2.7\" is an IP address, not a DNS name",
        "`transport.auth_per_step_seconds`: invalid type: floating point `2.5`, expected u64",
        "`transport.ca_pem`: no PEM CERTIFICATE block",
        "`vova.dir`: invalid type: boolean `true`, expected path string",
        "`logging.console`: invalid type: sequence, expected a string",
        "`logging.file`: invalid type: map, expected a string",
        "`logging.journald`: invalid type: datetime `1979-05-27`, expected a string",
        "unknown key `aaa`"}},
      {"inline transport table",
       kHead + "transport = { address = \"a.example\", bogus = 1 }\n",
       {"unknown key `transport.bogus`"}},
  };
  // The case name is streamed into the failure so the output shows which text failed.
  for (const auto& c : cases)
    EXPECT_EQ(problems(c.text), c.messages) << c.name;
}

// When the reader itself fails, its one Syntax problem replaces every other problem, such as the
// unknown aaa or the bad id in the first case. The message is not valid TOML followed by the
// reader's rendering: line, column, the source line and a caret.
TEST(ConfigRead, FaultsOfTheReaderGiveOneSyntaxProblem) {
  const struct {
    std::string name;
    std::string text;
    std::string message;
  } cases[] = {
      {"transport holds an integer", "aaa = 1\nid = \"x\"\ntransport = 5\n",
       "not valid TOML: TOML parse error at line 3, column 13\n"
       "  |\n"
       "3 | transport = 5\n"
       "  |             ^\n"
       "invalid type: integer `5`, expected struct RawTransport"},
      {"vova holds an array", kHead + "vova = []\n[transport]\naddress = \"a.example\"\n",
       "not valid TOML: TOML parse error at line 2, column 8\n"
       "  |\n"
       "2 | vova = []\n"
       "  |        ^\n"
       "invalid type: sequence, expected struct RawVova"},
      {"tab before the fault", kHead + "\ttransport = 5 # no\n",
       "not valid TOML: TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | \ttransport = 5 # no\n"
       "  | \t            ^\n"
       "invalid type: integer `5`, expected struct RawTransport"},
      {"syntax fault and unknown key", "zzz = 1\nid = = 2\n",
       "not valid TOML: TOML parse error at line 2, column 6\n"
       "  |\n"
       "2 | id = = 2\n"
       "  |      ^\n"
       "Error while parsing value: could not determine value type"},
      {"integer beyond 64 bits", kValid + "port = 9223372036854775808\n",
       "not valid TOML: TOML parse error at line 4, column 27\n"
       "  |\n"
       "4 | port = 9223372036854775808\n"
       "  |                           ^\n"
       "Error while parsing decimal integer: '9223372036854775808' is not representable in 64 "
       "bits"},
      {"marker counts characters", "name = \"\xc3\xa9\xc3\xa9\" x\n",
       "not valid TOML: TOML parse error at line 1, column 13\n"
       "  |\n"
       "1 | name = \"\xc3\xa9\xc3\xa9\" x\n"
       "  |             ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'"},
  };
  // A table given a scalar (transport = 5) is a reader fault, unlike a wrong type for a leaf key,
  // which becomes a per-key problem.
  for (const auto& c : cases) {
    const auto config = ConfigFile::from_str(c.text);
    ASSERT_FALSE(config) << c.name;
    // The full message is printed on failure so an unexpected extra problem is visible.
    ASSERT_EQ(config.error().problems().size(), 1u) << c.name << ": " << config.error().message();
    // kind() is a variant, and the Syntax alternative marks a fault of the reader.
    EXPECT_TRUE(std::holds_alternative<ConfigProblem::Syntax>(config.error().problems()[0].kind()));
    EXPECT_EQ(config.error().problems()[0].message(), c.message) << c.name;
  }
}

// Each text breaks the TOML shape rather than a value. Examples are an array of tables or a scalar
// where a table belongs, a key given twice, integers beyond 64 bits in either direction or in hex,
// and a byte that is not UTF-8. Each must give exactly one Syntax problem.
TEST(ConfigRead, OtherShapesThatTheReaderRefuses) {
  // The s suffix on the last three keeps their embedded NUL bytes, which building a string from a
  // plain char pointer would cut off at the first NUL.
  for (const std::string& text : {
           kHead + "[[transport]]\naddress = \"a.example\"\n",
           kHead + "logging = 1979-05-27\n",
           kHead + "transport = \"adapter.example\"\n",
           kValid + "address = \"b.example\"\n",  // a key given twice
           kValid + "port = -9223372036854775809\n",
           kValid + "port = 0x10000000000000000\n",
           "id = \"\xff\"\n"s,
           "id = \"a\0b\"\n"s,
           "\0"s,
       }) {
    const auto config = ConfigFile::from_str(text);
    ASSERT_FALSE(config) << text;
    ASSERT_EQ(config.error().problems().size(), 1u) << config.error().message();
    EXPECT_TRUE(std::holds_alternative<ConfigProblem::Syntax>(config.error().problems()[0].kind()))
        << config.error().message();
  }
}

// The message has one heading line, then a "  - " line per problem in reported order, with no
// trailing newline.
TEST(ConfigErrors, DisplaysOneLinePerProblem) {
  const auto config = ConfigFile::from_str(kValid + "port = 0\n[logging]\nconsole = \"loud\"\n");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            "invalid configuration:\n"
            "  - `transport.port`: invalid value: integer `0`, expected a nonzero u16\n"
            "  - `logging.console`: \"loud\" is not a log level (off, error, warn, info, debug, "
            "trace)");
  // Formatting with fmt gives the same text as message().
  EXPECT_EQ(fmt::format("{}", config.error()), config.error().message());
}

// The debug form lists the problem variants in order, with their keys and TOML error fields.
// Variants without data print only their name.
TEST(ConfigErrors, DeveloperForm) {
  EXPECT_EQ(ConfigFile::from_str("").error().debug(),
            R"(ConfigErrors([Missing { key: "id" }, Missing { key: "transport" }]))");
  EXPECT_EQ(ConfigFile::from_str(kValid + "port = 0\n[x]\n").error().debug(),
            "ConfigErrors([Invalid { key: \"transport.port\", error: TomlError { message: "
            "\"invalid value: integer `0`, expected a nonzero u16\" } }, UnknownKey { key: \"x\" "
            "}])");
  EXPECT_EQ(ConfigFile::from_str("transport = 1").error().debug(),
            "ConfigErrors([Syntax(TomlError { message: \"invalid type: integer `1`, expected "
            "struct RawTransport\", rendering: \"TOML parse error at line 1, column 13\\n  |\\n1 | "
            "transport = 1\\n  |             ^\\ninvalid type: integer `1`, expected struct "
            "RawTransport\" })])");
  EXPECT_EQ(ConfigProblem(ConfigProblem::NilId{}).debug(), "NilId");
  EXPECT_EQ(ConfigProblem(ConfigProblem::EmptyName{}).debug(), "EmptyName");
  EXPECT_EQ(ConfigProblem(ConfigProblem::RelativeVovaDir{}).debug(), "RelativeVovaDir");
}

// dotted drops every ? piece of a reader path, whether it is leading, trailing or inner. Empty
// pieces between dots are kept, as a..b shows.
TEST(Dotted, DropsThePiecesOfOptionalLevels) {
  EXPECT_EQ(file::raw::dotted("nats"), "nats");
  EXPECT_EQ(file::raw::dotted("logging.?.level"), "logging.level");
  EXPECT_EQ(file::raw::dotted("a.?.b.?.c"), "a.b.c");
  EXPECT_EQ(file::raw::dotted("?.a"), "a");
  EXPECT_EQ(file::raw::dotted("a.?"), "a");
  EXPECT_EQ(file::raw::dotted("a..b"), "a..b");
}

}  // namespace
}  // namespace velkor_config
