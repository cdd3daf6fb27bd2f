/*
 * Carries a 3.x probe over to a new configuration. run first checks that no configuration exists
 * and that a legacy file is present, and reads only the legacy probe id. It then asks the
 * connection and the trust and hands everything to finish. ask_connection loops over protocol,
 * address and port and calls ask_trust. ask_trust loops over the CA source and the connection
 * until trust is settled, and an empty result sends ask_connection back to its questions with the
 * previous answers as defaults. Nothing is written before finish.
 */
#include "wizard/migrate.hpp"

#include <fmt/format.h>

#include <utility>

#include "support/runtime.hpp"
#include "support/text.hpp"
#include "velkor_config/address.hpp"
#include "velkor_config/file.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/lib.hpp"
#include "wizard/ca.hpp"
#include "wizard/finish.hpp"
#include "wizard/steps.hpp"

namespace marlisk::wizard::migrate {

namespace {

// How the migrated probe is to trust its adapter.
struct Trust {
  // Empty when no name was asked or none was given; finish then keeps this setting as it is.
  std::optional<velkor_config::DnsName> server_name;
  velkor_provisioning::CaTrust ca;
};

// Asks for the CA source and whether to connect until the trust is settled: a fetched CA whose
// thumbprint is confirmed, or the system store, both proven by a connection test when the
// administrator allows the connection. None when the adapter cannot be reached, so that the
// connection settings are asked again.
std::expected<std::optional<Trust>, WizardError> ask_trust(
    const velkor_provisioning::Provisioning& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target, const velkor_config::Host& address) {
  using velkor_provisioning::CaTrust;
  // The loop has three exits: an error, a settled Trust, or an empty optional when fetching the CA
  // fails. Every other path continues and asks the source again.
  for (;;) {
    const auto source = ask_choice(terminal, WizardQuestion::CaSource, "ca_source",
                                   {velkor_i18n::translate(WizardMessage::CaSourceChoiceFetch),
                                    velkor_i18n::translate(WizardMessage::CaSourceChoiceSystem)},
                                   0);
    if (!source) return std::unexpected(source.error());
    // ask_choice offers two entries, so 0 and 1 are the only expected indexes; any larger index
    // ends the run as UnexpectedAnswer.
    if (*source > 1) return std::unexpected(WizardError::UnexpectedAnswer{});
    // Index 0 is the fetch entry, and it is also the default passed as the last argument of
    // ask_choice.
    const bool fetch_entry = *source == 0;
    // Connecting now is the default answer.
    const auto connect = ask_confirm(terminal, WizardQuestion::ConnectNow, "connect", true);
    if (!connect) return std::unexpected(connect.error());

    if (!*connect) {
      // A CA cannot be fetched without connecting. Choosing fetch without a connection only
      // explains this, and the source question is asked again.
      if (fetch_entry) {
        say(terminal, velkor_i18n::translate(WizardMessage::FetchNeedsConnection));
        continue;
      }
      // A DNS name is the server name itself; an IP address may need one.
      std::optional<velkor_config::DnsName> server_name;
      // This is the system store with no connection, so there is no certificate to compare. A
      // server name is asked only for an IP address, with an empty default.
      if (address.is_ip()) {
        auto asked = ask_optional<velkor_config::DnsName>(terminal, WizardQuestion::ServerName,
                                                          "server_name", "");
        if (!asked) return std::unexpected(std::move(asked.error()));
        server_name = std::move(*asked);
      }
      return Trust{std::move(server_name), CaTrust(CaTrust::System{})};
    }

    // The fetch uses the target as entered, with no server name and no CA, so it can run before
    // the trust is known.
    auto fetched = runtime.block_on(platform.fetch_ca(target));
    if (!fetched) {
      say(terminal, velkor_i18n::translate(WizardMessage::ConnectionFailed,
                                           {{"error", fetched.error().message()}}));
      // An empty optional, not an error, tells ask_connection that the adapter could not be
      // reached, so the connection settings are asked again.
      return std::optional<Trust>();
    }

    // Stays empty when the system store was chosen, so both the later test and the Trust use the
    // system store.
    std::optional<velkor_config::tls::CaPem> confirmed;
    if (fetch_entry) {
      auto verified = verify_thumbprint(terminal, *fetched);
      if (!verified) return std::unexpected(std::move(verified.error()));
      // A declined thumbprint gives an empty value and restarts the loop from the CA source
      // question.
      if (!*verified) continue;
      confirmed = std::move(*verified);
    }

    std::optional<velkor_config::DnsName> server_name;
    // A server name is asked only when the certificate does not match the address. Passing
    // fetch_entry lets a single certificate name become the default only for a fetched CA.
    if (!fetched->name_valid) {
      auto asked =
          ask_server_name_for(terminal, target.address, fetched->dns_names,
                              server_name_default(fetched->dns_names, std::nullopt, fetch_entry));
      if (!asked) return std::unexpected(std::move(asked.error()));
      server_name = std::move(*asked);
    }

    // The test copies the target and adds the chosen server name and the confirmed CA, so it
    // checks the same settings that will be written.
    velkor_provisioning::ConnectionTarget tested = target;
    if (server_name) tested.server_name = server_name->as_str();
    tested.ca_pem = confirmed;
    const auto connected = runtime.block_on(platform.test_connection(tested));
    // A failed test is reported and the source is asked again; the connection settings stay as
    // they are.
    if (!connected) {
      say(terminal, velkor_i18n::translate(WizardMessage::NotTrusted,
                                           {{"error", connected.error().message()}}));
      continue;
    }
    progress(velkor_i18n::translate(WizardMessage::ConnectionVerified,
                                    {{"endpoint", target.endpoint()}}));
    // A confirmed PEM becomes Pem trust; otherwise the system store was chosen, and the test above
    // passed with it.
    return Trust{std::move(server_name), confirmed ? CaTrust(CaTrust::Pem{std::move(*confirmed)})
                                                   : CaTrust(CaTrust::System{})};
  }
}

// The settings of the adapter connection as the migration settled them.
struct Connection {
  velkor_config::Protocol protocol;
  velkor_config::Host address;
  Port port;
  Trust trust;
};

// Asks the connection settings and then the trust, again with the previous answers as defaults
// while the adapter cannot be reached.
std::expected<Connection, WizardError> ask_connection(
    const velkor_provisioning::Provisioning& platform, Runtime& runtime, Terminal terminal) {
  // First-round defaults are QUIC, an empty address and the default port. Each later round uses
  // the last answers instead.
  velkor_config::Protocol protocol = velkor_config::Protocol::Quic;
  std::string address_text;
  Port port = velkor_config::kDefaultPort;
  for (;;) {
    // The argument tells ask_protocol whether TCP is the default, so after a TCP answer the next
    // round offers TCP again.
    const auto asked_protocol = ask_protocol(terminal, protocol == velkor_config::Protocol::Tcp);
    if (!asked_protocol) return std::unexpected(asked_protocol.error());
    protocol = *asked_protocol;
    auto address = ask_parsed<velkor_config::Host>(terminal, WizardQuestion::CoreServerFqdn,
                                                   "address", address_text);
    if (!address) return std::unexpected(address.error());
    // The address is kept as text, both as the next round's default and as the target address.
    address_text = address->as_str();
    const auto asked_port =
        ask_parsed<Port>(terminal, WizardQuestion::AdapterPort, "port", std::to_string(port));
    if (!asked_port) return std::unexpected(asked_port.error());
    port = *asked_port;

    // No server name and no CA yet; ask_trust adds them for its own connection test.
    const velkor_provisioning::ConnectionTarget target{
        .address = address_text,
        .port = port,
        .server_name = std::nullopt,
        .protocol = protocol,
        .ca_pem = std::nullopt,
    };
    auto trust = ask_trust(platform, runtime, terminal, target, *address);
    if (!trust) return std::unexpected(std::move(trust.error()));
    // A settled trust ends the loop. An empty one means the adapter was unreachable, and all three
    // connection questions are asked again.
    if (*trust) return Connection{protocol, std::move(*address), port, std::move(**trust)};
  }
}

}  // namespace

// Only the path options this run was given are repeated in the guidance. For example, with only a
// config path, path_flags is " --config-path " followed by that path, including the leading space,
// and no secret-path part.
std::string invalid_config_guidance(const std::filesystem::path& legacy, const Paths& paths) {
  using support::text::display;
  std::string path_flags;
  if (paths.config_path)
    path_flags += fmt::format(" --config-path {}", display(*paths.config_path));
  if (paths.secret_path)
    path_flags += fmt::format(" --secret-path {}", display(*paths.secret_path));
  return velkor_i18n::translate(WizardMessage::MigrateOverInvalidConfig,
                                {{"legacy", display(legacy)}, {"path_flags", path_flags}});
}

std::expected<std::string, WizardError> run(const velkor_provisioning::Provisioning& platform,
                                            Runtime& runtime, Terminal terminal, const Paths& paths,
                                            std::optional<std::filesystem::path> from) {
  // The config path is resolved first, so a failure to resolve it is reported before any question
  // is asked.
  auto path = config_path(platform, paths);
  if (!path) return std::unexpected(std::move(path.error()));
  // A `from` given by the caller takes precedence over the legacy file the platform finds.
  const auto legacy = from ? std::move(from) : platform.find_legacy_config();
  // The 3.x file that messages name: the one found, else where the 3.x installer put it.
  const std::filesystem::path legacy_shown =
      legacy ? *legacy : platform.well_known_paths().legacy_config_path.value_or("");

  // existing_config gives a configuration when one is there, none when the file is absent, or an
  // error.
  auto existing = runtime.block_on(velkor_provisioning::existing_config(platform, *path));
  if (!existing) {
    // An invalid configuration gets guidance that names the forced command. Any other read error
    // passes through as Provisioning.
    if (existing.error().is<ProvisioningError::ConfigInvalid>()) {
      auto guidance = invalid_config_guidance(legacy_shown, paths);
      return std::unexpected(
          WizardError::ExistingConfigInvalid{std::move(existing.error()), std::move(guidance)});
    }
    return std::unexpected(WizardError::Provisioning{std::move(existing.error())});
  }
  // Any readable configuration at the path stops the migration, so migrating never overwrites one.
  if (*existing) return std::unexpected(WizardError::AlreadyProvisioned{*path});
  // This is checked after the existing configuration, so a provisioned machine reports
  // AlreadyProvisioned even when there is no legacy file.
  if (!legacy) return std::unexpected(WizardError::NoLegacyConfig{legacy_shown});

  // The legacy id is read before the intro is printed, so an unreadable 3.x file fails before any
  // question.
  const auto legacy_id = runtime.block_on(platform.legacy_probe_id(*legacy));
  if (!legacy_id) return std::unexpected(WizardError::Provisioning{legacy_id.error()});
  progress(velkor_i18n::translate(WizardMessage::MigrateIntro,
                                  {{"path", support::text::display(*legacy)}}));

  // The legacy id is the default answer. It can be changed, but parsing refuses the nil UUID.
  const auto id =
      ask_parsed<ProbeIdAnswer>(terminal, WizardQuestion::ProbeId, "id", legacy_id->to_string());
  if (!id) return std::unexpected(id.error());
  auto connection = ask_connection(platform, runtime, terminal);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The regenerate question comes only if a key kept for this id exists; otherwise force is false
  // and nothing is asked.
  const auto force = ask_regenerate(platform, runtime, terminal, paths, id->id);
  if (!force) return std::unexpected(force.error());

  // The migration sets no probe name. The closing text joins the approval hint and the restart
  // hint with a blank line.
  return finish(platform, runtime, paths, std::move(*path),
                Answers{
                    .id = id->id,
                    .name = std::nullopt,
                    .protocol = connection->protocol,
                    .address = std::move(connection->address),
                    .port = connection->port,
                    .server_name = std::move(connection->trust.server_name),
                    .ca = std::move(connection->trust.ca),
                    .force = *force,
                },
                velkor_i18n::translate(WizardMessage::MigrateApproveHint) + "\n\n" +
                    velkor_i18n::translate(WizardMessage::RestartServiceHint));
}

}  // namespace marlisk::wizard::migrate
