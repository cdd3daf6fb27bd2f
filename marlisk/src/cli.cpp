/*
 * Defines marlisk's command line and turns a parse of it into the Cli record. Cli::parse copies
 * argv into strings and calls try_parse. try_parse parses against a freshly built definition(),
 * reads the two global paths from the top-level matches and hands the rest to command_from, which
 * picks the CliCommand alternative by subcommand name. Typed option values come from parsers made
 * with `reading` and are read back by value_of under the same id and type. So every id that
 * augment_args declares must match the one from_matches reads.
 */
#include "cli.hpp"

#include <utility>
#include <vector>

#include "artifact_value.hpp"
#include "velkor_config/port.hpp"

namespace marlisk {

namespace {

using support::cli::Arg;
using support::cli::Command;
using support::cli::Group;
using support::cli::Matches;
using support::cli::ParsedValue;

// A value parser from a `from_str`-like function whose error has message().
template <class Parse>
support::cli::ValueParser reading(Parse parse) {
  // The parse function is captured by copy, so the returned parser stays valid after `reading`
  // returns. On failure only the error's message text reaches the command-line parser. On success
  // the value is moved into an AnyValue of the parse function's result type, and value_of must
  // later name that type for the id.
  return [parse](std::string_view text) -> ParsedValue {
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(parsed.error().message());
    return support::cli::AnyValue(std::in_place, std::move(*parsed));
  };
}

// Copies the path stored under `id`, or gives nullopt when the matches hold none. text_of and
// value_of do the same for a string and for any type T.
std::optional<std::filesystem::path> path_of(const Matches& m, std::string_view id) {
  const auto* value = m.get<std::filesystem::path>(id);
  return value ? std::optional(*value) : std::nullopt;
}

std::optional<std::string> text_of(const Matches& m, std::string_view id) {
  const auto* value = m.get<std::string>(id);
  return value ? std::optional(*value) : std::nullopt;
}

template <class T>
std::optional<T> value_of(const Matches& m, std::string_view id) {
  const T* value = m.get<T>(id);
  return value ? std::optional(*value) : std::nullopt;
}

// No subcommand is required here, so a plain `wizard` parses and command_from leaves
// Wizard::migrate empty. `wizard migrate` without `--from` gives a Migrate whose `from` is
// nullopt.
Command wizard() {
  return Command("wizard")
      .about("Create the configuration and identity interactively in the terminal")
      .subcommand(
          Command("migrate")
              .about("Migrate a 3.x probe: keep its probe id, so Quarn keeps the probe, and fetch "
                     "the CA from Quarn or trust the system store")
              .long_about(
                  "Migrate a 3.x probe: keep its probe id, so Quarn keeps the probe, and fetch the "
                  "CA from Quarn or trust the system store.\n\n"
                  "Only on a host with a 3.x configuration and no configuration yet. The 3.x files "
                  "are only read. The probe gets a new identity key, whose access token Quarn "
                  "needs once. A CA file on disk, the 3.x one included, is `provision "
                  "--migrate-from \u2026 --ca-pem-path`'s.")
              .arg(Arg::option("from", "PATH")
                       .path()
                       .help("The 3.x configuration. Default: the 3.x installer's location")));
}

// Every option of this subcommand comes from ProvisionArgs::augment_args, and from_matches reads
// them back by the same ids.
Command provision() {
  return ProvisionArgs::augment_args(
      Command("provision")
          .about("Create or update the configuration and, if missing, the identity, unattended")
          .long_about(
              "Create or update the configuration and, if missing, the identity, unattended.\n\n"
              "Changes only the settings given; every other setting of an existing configuration "
              "is kept. Prints the access token to add to the access token list in Quarn; with "
              "stdout piped or redirected, only the token. An existing identity key is kept "
              "unless `--force` is given: a new key invalidates the access token already in "
              "Quarn."));
}

// subcommand_required makes a bare `identity` a usage error. command_from relies on this when it
// maps any subcommand other than `show` to RotateKey.
Command identity() {
  return Command("identity")
      .about("Show or replace the probe's identity")
      .subcommand_required()
      .subcommand(Command("show").about(
          "Print the access token (probe id:public key). Exits non-zero when there is no "
          "identity"))
      .subcommand(Command("rotate-key")
                      .about("Replace the identity key, keeping the probe id, and print the new "
                             "access token"));
}

// The accepted names and their help come from kArtifactValues, the same table that
// artifact_of_value maps back in command_from. So the parser rejects any name that table does not
// list.
Command clear() {
  std::vector<support::cli::PossibleValue> artifacts;
  for (const auto& value : kArtifactValues) {
    artifacts.push_back({std::string(value.name), std::string(value.help)});
  }
  // The positional is optional: `marlisk clear` alone parses, command_from leaves Clear::artifact
  // empty, and run_clear then lists the choices and returns status 2.
  return Command("clear")
      .about("Delete an artifact the admin tool generated, and report what happened")
      .long_about(
          "Delete an artifact the admin tool generated, and report what happened.\n\n"
          "The headless counterpart of the GUI's Maintenance section, and hidden for the same "
          "reason that section is: it deletes probe state, so it should be reached deliberately "
          "rather than found by skimming `--help`.\n\n"
          "`marlisk clear` with no artifact lists what can be cleared instead of failing, since "
          "\"what are my options\" is the first question.")
      .hidden()
      .arg(Arg::positional("artifact", "ARTIFACT")
               .possible_values(std::move(artifacts))
               .help("Which artifact to delete. Omit to list the choices"));
}

// Picks the alternative by the top-level subcommand name. The root's subcommand_required means a
// successful parse has one, so top.subcommand() is dereferenced unchecked. Any name not matched
// earlier falls through to Clear, so a new subcommand needs its own branch above that point or it
// becomes a Clear.
CliCommand command_from(const Matches& top) {
  const std::string& name = top.subcommand_name();
  const Matches& m = *top.subcommand();
  if (name == "wizard") {
    CliCommand::Wizard wizard;
    // The inner subcommand is dereferenced only once its name is known to be `migrate`; a plain
    // `wizard` leaves migrate empty.
    if (m.subcommand_name() == "migrate") {
      wizard.migrate = CliCommand::Wizard::Migrate{path_of(*m.subcommand(), "from")};
    }
    return CliCommand(std::move(wizard));
  }
  if (name == "provision") return CliCommand(CliCommand::Provision{ProvisionArgs::from_matches(m)});
  if (name == "identity") {
    return CliCommand(CliCommand::Identity{
        m.subcommand_name() == "show" ? IdentityCommand::Show : IdentityCommand::RotateKey});
  }
  if (name == "config-template") return CliCommand(CliCommand::ConfigTemplate{});
  if (name == "check") return CliCommand(CliCommand::Check{});
  CliCommand::Clear clear;
  // The text is one of the possible values built from kArtifactValues, so artifact_of_value only
  // sees names from that table.
  if (const auto* artifact = m.get<std::string>("artifact")) {
    clear.artifact = artifact_of_value(*artifact);
  }
  return CliCommand(clear);
}

}  // namespace

// Adds the options to the command that provision() passes in. The conflicts make the four CA
// sources pairwise exclusive: `--ca-pem` and `--system-ca` declare their conflicts with the
// options before them, and `--ca-pem-path` declares the one with `--ca-thumbprint`. The group `ca`
// lets `--migrate-from` need one of the four, and with the conflicts that means exactly one.
// `--id` excludes `--migrate-from`, and each remove flag excludes the setting it removes.
Command ProvisionArgs::augment_args(Command command) {
  // `--ca-pem` accepts values that begin with a hyphen because PEM text starts with `-----BEGIN`,
  // which the parser would otherwise take for an option.
  return std::move(command)
      .arg(Arg::option("id", "UUID")
               .parser(reading(&support::Uuid::parse))
               .conflicts_with("migrate-from")
               .help("Probe id (UUID). Default: the configured one, the 3.x id with "
                     "`--migrate-from`, or a fresh one"))
      .arg(Arg::option("address", "HOST")
               .parser(reading(&velkor_config::Host::from_str))
               .help("Quarn Core server: DNS name, IPv4 address or IPv6 address in brackets. "
                     "Default: the configured one. Required without a configuration"))
      .arg(Arg::option("protocol", "PROTOCOL")
               .possible_values({{"quic", ""}, {"tcp", ""}})
               .help("Transport to the Quarn probe adapter. Default: the configured one, or quic"))
      .arg(Arg::option("port", "PORT")
               .parser(reading(&velkor_config::parse_port))
               .help("Quarn probe adapter port. Default: the configured one, or 23563"))
      .arg(Arg::option("server-name", "NAME")
               .parser(reading(&velkor_config::DnsName::from_str))
               .help("The DNS name the adapter certificate carries, when it does not name "
                     "`--address` (an IP, a short name, a CNAME, a NAT or load balancer name). "
                     "Default: the configured one"))
      .arg(Arg::flag("remove-server-name")
               .conflicts_with("server-name")
               .help("Remove the configured server name, so TLS verifies `--address` again"))
      .arg(Arg::option("ca-pem-path", "PATH")
               .path()
               .conflicts_with("ca-thumbprint")
               .help("Trust the CA certificate(s) in this PEM file; stored in the configuration. "
                     "Default (none of this, `--ca-pem`, `--ca-thumbprint` and `--system-ca`): "
                     "the configured CA, or the system certificate store"))
      .arg(Arg::option("ca-pem", "PEM")
               .parser(reading(&velkor_config::tls::CaPem::from_str))
               .allow_hyphen_values()
               .conflicts_with("ca-pem-path")
               .conflicts_with("ca-thumbprint")
               .help("Trust the CA certificate(s) in this PEM text, given inline, such as "
                     "`--ca-pem \"$(cat ca.pem)\"`; stored in the configuration"))
      .arg(Arg::option("ca-thumbprint", "SHA256")
               .help("Fetch the CA from the adapter and trust it only if its SHA-256 thumbprint "
                     "matches this one, as Quarn shows it. A server certificate that does not "
                     "name `--address` (or `--server-name`) is a warning, and with "
                     "`--verify-connection` an error"))
      .arg(Arg::flag("system-ca")
               .conflicts_with("ca-pem-path")
               .conflicts_with("ca-pem")
               .conflicts_with("ca-thumbprint")
               .help("Trust the system certificate store, and remove a CA the configuration pins"))
      .arg(Arg::option("name", "NAME")
               .help("Probe name in Quarn. Default: the configured one, or "
                     "`ostrel-probe@<hostname>`"))
      .arg(Arg::flag("remove-name")
               .conflicts_with("name")
               .help("Remove the configured probe name, so the probe takes its default"))
      .arg(Arg::option("migrate-from", "PATH")
               .path()
               .conflicts_with("id")
               .needs("ca")
               .help("Take the probe id from a 3.x `config.yaml`, so Quarn keeps the probe, when "
                     "there is no configuration yet. Nothing else of 3.x carries over, not even "
                     "its CA, so one of `--ca-thumbprint`, `--ca-pem-path`, `--ca-pem` and "
                     "`--system-ca` is required"))
      .arg(Arg::flag("force").help(
          "Re-provision: write over a configuration that cannot be read and replace the identity "
          "key. The new key needs a new access token in Quarn"))
      .arg(Arg::flag("verify-connection")
               .help("Connect to the adapter once with the resulting settings and fail if it does "
                     "not answer or its certificate does not verify, before writing anything"))
      .group(Group{"ca", {"ca-pem-path", "ca-pem", "ca-thumbprint", "system-ca"}});
}

// Reads each option under the id that augment_args gave it. A flag is true only when present, and
// an absent option leaves its field nullopt.
ProvisionArgs ProvisionArgs::from_matches(const Matches& m) {
  ProvisionArgs args;
  args.id = value_of<support::Uuid>(m, "id");
  args.address = value_of<velkor_config::Host>(m, "address");
  // Only "tcp" maps to Tcp and any other text to Quic; this holds because possible_values limits
  // the text to `quic` and `tcp`.
  if (const auto* protocol = m.get<std::string>("protocol")) {
    args.protocol =
        *protocol == "tcp" ? velkor_config::Protocol::Tcp : velkor_config::Protocol::Quic;
  }
  args.port = value_of<std::uint16_t>(m, "port");
  args.server_name = value_of<velkor_config::DnsName>(m, "server-name");
  args.remove_server_name = m.contains("remove-server-name");
  args.ca_pem_path = path_of(m, "ca-pem-path");
  args.ca_pem = value_of<velkor_config::tls::CaPem>(m, "ca-pem");
  args.ca_thumbprint = text_of(m, "ca-thumbprint");
  args.system_ca = m.contains("system-ca");
  args.name = text_of(m, "name");
  args.remove_name = m.contains("remove-name");
  args.migrate_from = path_of(m, "migrate-from");
  args.force = m.contains("force");
  args.verify_connection = m.contains("verify-connection");
  return args;
}

// The root requires a subcommand, which command_from depends on. `--config-path` and
// `--secret-path` are global, and try_parse reads them from the top-level matches; when absent
// they stay nullopt.
Command Cli::definition() {
  return Command("marlisk")
      .version(MARLISK_VERSION)
      .about("Marlisk - provision the Ostrel Probe for Quarn")
      .subcommand_required()
      .arg(Arg::option("config-path", "FILE")
               .path()
               .global()
               .help("The probe's configuration file. Default: the installer's location"))
      .arg(Arg::option("secret-path", "FILE")
               .path()
               .global()
               .help("The probe's identity key file. Default: the installer's location"))
      .subcommand(wizard())
      .subcommand(provision())
      .subcommand(identity())
      .subcommand(Command("config-template")
                      .about("Print a documented template of every configuration setting"))
      .subcommand(Command("check").about(
          "Validate the configuration and identity key without the network, with the rules the "
          "probe applies at start. Lists every problem and exits non-zero if there is any. Also "
          "lists warnings, which the probe only logs, such as an identity key mode other than "
          "0400 or 0440"))
      .subcommand(clear());
}

std::expected<Cli, support::cli::Outcome> Cli::try_parse(std::span<const std::string> args) {
  // definition() is built anew on every call.
  auto matches = support::cli::parse(definition(), args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  return Cli{path_of(*matches, "config-path"), path_of(*matches, "secret-path"),
             command_from(*matches)};
}

Cli Cli::parse(int argc, const char* const* argv) {
  // argv[0] is kept as the first element, which try_parse expects to be the program's path.
  // print_and_exit ends the process, so the return is reached only after a successful parse.
  const std::vector<std::string> args(argv, argv + argc);
  auto cli = try_parse(args);
  if (!cli) support::cli::print_and_exit(cli.error());
  return std::move(*cli);
}

}  // namespace marlisk
