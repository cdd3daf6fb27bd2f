#include "cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/pki.hpp"
#include "velkor_provisioning/maintenance.hpp"

namespace marlisk {
namespace {

using support::cli::Outcome;
using support::cli::Stream;
using velkor_provisioning::maintenance::Artifact;

constexpr std::string_view kUuid = "4a2d87ee-1dcd-4032-8483-bfe708c20471";

std::expected<Cli, Outcome> run(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/sbin/marlisk");
  return Cli::try_parse(args);
}

Cli parsed(std::vector<std::string> args) {
  auto cli = run(std::move(args));
  if (!cli) ADD_FAILURE() << cli.error().text;
  return cli ? std::move(*cli) : Cli{{}, {}, CliCommand(CliCommand::Check{})};
}

ProvisionArgs provision(std::vector<std::string> args) {
  args.insert(args.begin(), "provision");
  Cli cli = parsed(std::move(args));
  const auto* p = std::get_if<CliCommand::Provision>(&cli.command.kind());
  if (p == nullptr) {
    ADD_FAILURE() << "not provision";
    return {};
  }
  return p->args;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

TEST(MarliskCommands, ParseIntoTheCommandRecord) {
  const struct {
    std::vector<std::string> args;
    CliCommand command;
  } cases[] = {
      {{"wizard"}, CliCommand(CliCommand::Wizard{})},
      {{"wizard", "migrate"}, CliCommand(CliCommand::Wizard{CliCommand::Wizard::Migrate{}})},
      {{"wizard", "migrate", "--from", "old/config.yaml"},
       CliCommand(CliCommand::Wizard{CliCommand::Wizard::Migrate{"old/config.yaml"}})},
      {{"identity", "show"}, CliCommand(CliCommand::Identity{IdentityCommand::Show})},
      {{"identity", "rotate-key"}, CliCommand(CliCommand::Identity{IdentityCommand::RotateKey})},
      {{"config-template"}, CliCommand(CliCommand::ConfigTemplate{})},
      {{"check"}, CliCommand(CliCommand::Check{})},
      {{"clear"}, CliCommand(CliCommand::Clear{})},
      {{"clear", "identity-key"}, CliCommand(CliCommand::Clear{Artifact::IdentityKey})},
      {{"clear", "config"}, CliCommand(CliCommand::Clear{Artifact::Config})},
      {{"provision"}, CliCommand(CliCommand::Provision{})},
  };
  for (const auto& c : cases) {
    const Cli cli = parsed(c.args);
    EXPECT_EQ(cli.command, c.command) << c.args.back();
    EXPECT_EQ(cli.config_path, std::nullopt);
    EXPECT_EQ(cli.secret_path, std::nullopt);
  }
}

TEST(MarliskCommands, GlobalPathsAreReadBeforeAndAfterTheSubcommand) {
  const Cli expected{"/tmp/p.toml", std::nullopt, CliCommand(CliCommand::Check{})};
  EXPECT_EQ(parsed({"--config-path", "/tmp/p.toml", "check"}), expected);
  EXPECT_EQ(parsed({"check", "--config-path", "/tmp/p.toml"}), expected);

  const Cli migrate =
      parsed({"wizard", "migrate", "--config-path", "/tmp/p.toml", "--secret-path=rel/key\xff"});
  EXPECT_EQ(migrate.config_path, std::filesystem::path("/tmp/p.toml"));
  // Paths stay as given: relative, any bytes.
  EXPECT_EQ(migrate.secret_path->native(), "rel/key\xff");

  const Cli clear = parsed({"--secret-path", "k", "clear", "--config-path", "c", "config"});
  EXPECT_EQ(clear, (Cli{"c", "k", CliCommand(CliCommand::Clear{Artifact::Config})}));
}

TEST(MarliskProvision, ReadsEveryOptionIntoItsType) {
  const ProvisionArgs args = provision({
      "--id",
      std::string(kUuid),
      "--address",
      "[fd00::1]",
      "--protocol",
      "tcp",
      "--port",
      "23563",
      "--server-name",
      "adapter.example",
      "--ca-thumbprint",
      "AB:cd",
      "--name=a,b",
      "--force",
      "--verify-connection",
  });
  EXPECT_EQ(args.id, support::Uuid::parse(kUuid).value());
  EXPECT_EQ(args.address->as_str(), "[fd00::1]");
  EXPECT_EQ(args.protocol, velkor_config::Protocol::Tcp);
  EXPECT_EQ(args.port, 23563);
  EXPECT_EQ(args.server_name->as_str(), "adapter.example");
  EXPECT_EQ(args.ca_thumbprint, "AB:cd");
  EXPECT_EQ(args.name, "a,b");  // a value is never split
  EXPECT_TRUE(args.force);
  EXPECT_TRUE(args.verify_connection);
  EXPECT_FALSE(args.system_ca);
  EXPECT_FALSE(args.remove_name);
  EXPECT_FALSE(args.remove_server_name);
  EXPECT_EQ(args.ca_pem_path, std::nullopt);
  EXPECT_EQ(args.migrate_from, std::nullopt);

  EXPECT_EQ(provision({"--protocol", "quic"}).protocol, velkor_config::Protocol::Quic);
  EXPECT_EQ(provision({"--port", "+80"}).port, 80);
  EXPECT_EQ(provision({"--port", "65535"}).port, 65535);
  EXPECT_EQ(provision({"--id", "{4A2D87EE-1DCD-4032-8483-BFE708C20471}"}).id,
            support::Uuid::parse(kUuid).value());
  EXPECT_EQ(provision({"--name", ""}).name, "");
  EXPECT_EQ(provision({"--name=-x"}).name, "-x");

  const ProvisionArgs remove = provision({"--remove-server-name", "--remove-name"});
  EXPECT_TRUE(remove.remove_server_name);
  EXPECT_TRUE(remove.remove_name);
  EXPECT_EQ(remove.server_name, std::nullopt);

  const ProvisionArgs migrate =
      provision({"--migrate-from", "/etc/hollvik/ostrelprobe/config.yaml", "--system-ca"});
  EXPECT_EQ(migrate.migrate_from, std::filesystem::path("/etc/hollvik/ostrelprobe/config.yaml"));
  EXPECT_TRUE(migrate.system_ca);

  EXPECT_EQ(provision({"--ca-pem-path", "ca.pem"}).ca_pem_path, std::filesystem::path("ca.pem"));
}

// A CA certificate made for the test.
class MarliskCaPem : public ::testing::Test {
 protected:
  const std::string pem_ = test_support::test_ca(0).pem;
};

TEST_F(MarliskCaPem, InlinePemThatBeginsWithDashesIsTheValue) {
  const ProvisionArgs args = provision({"--ca-pem", pem_});
  ASSERT_TRUE(args.ca_pem.has_value());
  EXPECT_EQ(*args.ca_pem, velkor_config::tls::CaPem::from_str(pem_).value());
  EXPECT_EQ(args.ca_pem->certs().size(), 1u);
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string first_line;
  std::string second_line = {};  // checked when not empty
};

TEST(MarliskUsageErrors, EndWithStatusTwoOnStandardError) {
  const ErrorCase cases[] = {
      {{"check", "--version"}, "error: unexpected argument '--version' found"},
      {{"-c", "x", "check"}, "error: unexpected argument '-c' found"},
      {{"prov"}, "error: unrecognized subcommand 'prov'"},
      {{"identity", "--config-path", "/tmp/p.toml"},
       "error: 'marlisk identity' requires a subcommand but one was not provided",
       "  [subcommands: show, rotate-key, help]"},
      {{"--config-path", "/tmp/p.toml"},
       "error: 'marlisk' requires a subcommand but one was not provided",
       "  [subcommands: wizard, provision, identity, config-template, check, help]"},
      {{"clear", "Config"},
       "error: invalid value 'Config' for '[ARTIFACT]'",
       "  [possible values: identity-key, config]"},
      {{"clear", "identity"},
       "error: invalid value 'identity' for '[ARTIFACT]'",
       "  [possible values: identity-key, config]"},
      {{"check", "--config-path", ""},
       "error: a value is required for '--config-path <FILE>' but none was supplied"},
      {{"check", "--config-path", "a", "--config-path", "b"},
       "error: the argument '--config-path <FILE>' cannot be used multiple times"},
      {{"wizard", "migrate", "--from="},
       "error: a value is required for '--from <PATH>' but none was supplied"},
      {{"provision", "--port", "0"},
       "error: invalid value '0' for '--port <PORT>': number would be zero for non-zero type"},
      {{"provision", "--port", "65536"},
       "error: invalid value '65536' for '--port <PORT>': number too large to fit in target type"},
      {{"provision", "--port", "80a"},
       "error: invalid value '80a' for '--port <PORT>': invalid digit found in string"},
      {{"provision", "--port", "-5"},
       "error: a value is required for '--port <PORT>' but none was supplied"},
      {{"provision", "--port=-5"},
       "error: invalid value '-5' for '--port <PORT>': invalid digit found in string"},
      {{"provision", "--port", "+"},
       "error: invalid value '+' for '--port <PORT>': invalid digit found in string"},
      {{"provision", "--port", ""},
       "error: invalid value '' for '--port <PORT>': cannot parse integer from empty string"},
      {{"provision", "--protocol", "TCP"},
       "error: invalid value 'TCP' for '--protocol <PROTOCOL>'",
       "  [possible values: quic, tcp]"},
      {{"provision", "--protocol", "tc\xff"},
       "error: invalid value 'tc\xef\xbf\xbd' for '--protocol <PROTOCOL>'",
       "  [possible values: quic, tcp]"},
      {{"provision", "--server-name", "10.0.0.1"},
       "error: invalid value '10.0.0.1' for '--server-name <NAME>': \"10.0.0.1\" is an IP "
       "address, not a DNS name"},
      {{"provision", "--address", "fd00::1"},
       "error: invalid value 'fd00::1' for '--address <HOST>': \"fd00::1\" is an IPv6 address: "
       "write it in brackets, [fd00::1]"},
      {{"provision", "--id", "4a2d87ee1dcd40328483bfe708c2047"},
       "error: invalid value '4a2d87ee1dcd40328483bfe708c2047' for '--id <UUID>': invalid "
       "length: found 31"},
      {{"provision", "--migrate-from", "/etc/hollvik/ostrelprobe/config.yaml"},
       "error: the following required arguments were not provided:",
       "  <--ca-pem-path <PATH>|--ca-pem <PEM>|--ca-thumbprint <SHA256>|--system-ca>"},
      {{"provision", "--id", std::string(kUuid), "--migrate-from", "p", "--system-ca"},
       "error: the argument '--id <UUID>' cannot be used with '--migrate-from <PATH>'",
       ""},
      {{"provision", "--migrate-from", "p", "--id", std::string(kUuid), "--system-ca"},
       "error: the argument '--migrate-from <PATH>' cannot be used with '--id <UUID>'"},
      {{"provision", "--server-name", "a.example", "--remove-server-name"},
       "error: the argument '--server-name <NAME>' cannot be used with '--remove-server-name'"},
      {{"provision", "--remove-name", "--name", "n"},
       "error: the argument '--remove-name' cannot be used with '--name <NAME>'"},
      {{"provision", "--ca-pem-path", "a", "--ca-pem-path", "b"},
       "error: the argument '--ca-pem-path <PATH>' cannot be used multiple times"},
      {{"provision", "--ca-pem-path="},
       "error: a value is required for '--ca-pem-path <PATH>' but none was supplied"},
      {{"provision", "--migrate-from", ""},
       "error: a value is required for '--migrate-from <PATH>' but none was supplied"},
      {{"provision", "--name", "-x"},
       "error: a value is required for '--name <NAME>' but none was supplied"},
      {{"provision", "--force=yes"},
       "error: unexpected value 'yes' for '--force' found; no more were expected"},
      {{"provision", "--name", "n\xff"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"provision", "--ca-thumbprint", "\xfe"},
       "error: invalid UTF-8 was detected in one or more arguments"},
      {{"provision", "--address", "a\xff.example"},
       "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const ErrorCase& c : cases) {
    auto cli = run(c.args);
    ASSERT_FALSE(cli.has_value()) << c.first_line;
    const Outcome& o = cli.error();
    EXPECT_EQ(o.status, 2) << c.first_line;
    EXPECT_EQ(o.stream, Stream::Stderr) << c.first_line;
    const std::vector<std::string> text = lines(o.text);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text[0], c.first_line);
    if (!c.second_line.empty()) {
      EXPECT_EQ(text[1], c.second_line) << c.first_line;
    }
    EXPECT_EQ(text.back(), "For more information, try '--help'.") << c.first_line;
  }
}

TEST_F(MarliskCaPem, CaOptionsExcludeEachOtherInBothOrders) {
  const std::vector<std::vector<std::string>> options{
      {"--ca-pem-path", "ca.pem"}, {"--ca-pem", pem_}, {"--ca-thumbprint", "ab"}, {"--system-ca"}};
  const std::vector<std::string> shown{"--ca-pem-path <PATH>", "--ca-pem <PEM>",
                                       "--ca-thumbprint <SHA256>", "--system-ca"};
  for (std::size_t a = 0; a < options.size(); ++a) {
    for (std::size_t b = 0; b < options.size(); ++b) {
      if (a == b) continue;
      std::vector<std::string> args{"provision"};
      args.insert(args.end(), options[a].begin(), options[a].end());
      args.insert(args.end(), options[b].begin(), options[b].end());
      auto cli = run(args);
      ASSERT_FALSE(cli.has_value()) << shown[a] << " " << shown[b];
      EXPECT_EQ(lines(cli.error().text)[0],
                "error: the argument '" + shown[a] + "' cannot be used with '" + shown[b] + "'");
      EXPECT_EQ(cli.error().status, 2);
    }
  }
}

TEST(MarliskUsageErrors, RefusedPemIsRepeatedWhole) {
  const std::string key = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  auto cli = run({"provision", "--ca-pem", key});
  ASSERT_FALSE(cli.has_value());
  EXPECT_TRUE(cli.error().text.starts_with("error: invalid value '" + key +
                                           "' for '--ca-pem <PEM>': no PEM CERTIFICATE block\n"))
      << cli.error().text;
  EXPECT_EQ(cli.error().status, 2);
}

TEST(MarliskUsageErrors, ConflictShowsTheUsageWithoutTheOtherArgument) {
  auto cli = run({"provision", "--id", std::string(kUuid), "--migrate-from", "p", "--system-ca"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().text,
            "error: the argument '--id <UUID>' cannot be used with '--migrate-from <PATH>'\n"
            "\n"
            "Usage: marlisk provision --id <UUID> --system-ca\n"
            "\n"
            "For more information, try '--help'.\n");
}

TEST(MarliskHelp, ProgramHelpAndVersion) {
  const Outcome bare = run({}).error();
  EXPECT_EQ(bare.stream, Stream::Stderr);
  EXPECT_EQ(bare.status, 2);

  const Outcome help = run({"--help"}).error();
  EXPECT_EQ(help.stream, Stream::Stdout);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.text, bare.text);
  EXPECT_EQ(help.text,
            "Marlisk - provision the Ostrel Probe for Quarn\n"
            "\n"
            "Usage: marlisk [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  wizard           Create the configuration and identity interactively in the "
            "terminal\n"
            "  provision        Create or update the configuration and, if missing, the "
            "identity, unattended\n"
            "  identity         Show or replace the probe's identity\n"
            "  config-template  Print a documented template of every configuration setting\n"
            "  check            Validate the configuration and identity key without the network, "
            "with the rules\n"
            "                   the probe applies at start. Lists every problem and exits "
            "non-zero if there is\n"
            "                   any. Also lists warnings, which the probe only logs, such as an "
            "identity key mode\n"
            "                   other than 0400 or 0440\n"
            "  help             Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "      --config-path <FILE>  The probe's configuration file. Default: the "
            "installer's location\n"
            "      --secret-path <FILE>  The probe's identity key file. Default: the installer's "
            "location\n"
            "  -h, --help                Print help\n"
            "  -V, --version             Print version\n");

  const Outcome version = run({"--version"}).error();
  EXPECT_EQ(version.text, "marlisk 4.2.1\n");
  EXPECT_EQ(version.stream, Stream::Stdout);
  EXPECT_EQ(version.status, 0);

  const Outcome identity = run({"identity"}).error();
  EXPECT_EQ(identity.stream, Stream::Stderr);
  EXPECT_EQ(identity.status, 2);
  EXPECT_EQ(identity.text, run({"identity", "--help"}).error().text);
}

TEST(MarliskHelp, LongHelpOfTheHiddenClearCommand) {
  const Outcome clear = run({"clear", "--help"}).error();
  EXPECT_EQ(clear.status, 0);
  EXPECT_EQ(clear.text, run({"help", "clear"}).error().text);
  const std::string& text = clear.text;
  for (const std::string_view part : {
           "Delete an artifact the admin tool generated, and report what happened.\n\n",
           "The headless counterpart of the GUI's Maintenance section, and hidden for the same "
           "reason that\nsection is:",
           "\n\n`marlisk clear` with no artifact lists what can be cleared instead of failing, "
           "since \"what are my\noptions\" is the first question.\n\n",
           "Usage: marlisk clear [OPTIONS] [ARTIFACT]\n",
           "  [ARTIFACT]\n          Which artifact to delete. Omit to list the choices\n",
           "          - identity-key: The Ed25519 signing key that identifies this probe to the "
           "adapter\n",
           "          - config:       The probe's configuration file\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
  }
}

TEST(MarliskHelp, ProvisionHelpListsTheOptionsInOrder) {
  const std::string text = run({"help", "provision"}).error().text;
  EXPECT_EQ(text, run({"provision", "--help"}).error().text);
  EXPECT_TRUE(text.starts_with(
      "Create or update the configuration and, if missing, the identity, unattended.\n\n"
      "Changes only the settings given;"))
      << text;
  std::size_t at = 0;
  for (const std::string_view option :
       {"--id <UUID>", "--address <HOST>", "--protocol <PROTOCOL>", "--port <PORT>",
        "--server-name <NAME>", "--remove-server-name", "--ca-pem-path <PATH>", "--ca-pem <PEM>",
        "--ca-thumbprint <SHA256>", "--system-ca", "--name <NAME>", "--remove-name",
        "--migrate-from <PATH>", "--force", "--verify-connection", "--config-path <FILE>"}) {
    const std::size_t found = text.find("      " + std::string(option) + "\n", at);
    ASSERT_NE(found, std::string::npos) << option << "\n" << text;
    at = found;
  }
  EXPECT_NE(text.find("\n\n          [possible values: quic, tcp]\n"), std::string::npos) << text;
  EXPECT_NE(run({"wizard", "migrate", "--help"})
                .error()
                .text.find("is `provision --migrate-from \u2026 --ca-pem-path`'s.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace marlisk
