#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paths.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/lib.hpp"
#include "wizard/ca.hpp"
#include "wizard/steps.hpp"

// `wizard migrate`: takes a 3.x probe over to the new configuration, keeping only its probe id.
namespace marlisk::wizard::migrate {

// Where the 3.x probe kept its configuration.
inline constexpr std::string_view kLegacyConfigPath = "/etc/hollvik/ostrelprobe/config.yaml";

// What to do about an invalid configuration in the way of a migration: the forced command, with
// the 3.x file (the default location when there is none) and the path options of this run.
std::string invalid_config_guidance(const std::optional<std::filesystem::path>& legacy,
                                    const Paths& paths);

// The text after a successful migration: where the configuration went, the access token, that
// Quarn keeps the probe once it is approved, and the restart hint.
std::string result_text(const velkor_provisioning::Provisioned& provisioned);

// How the migrated probe is to trust its adapter.
struct Trust {
  std::optional<velkor_config::DnsName> server_name;
  velkor_provisioning::CaTrust ca;
};

// Asks for the CA source and whether to connect until the trust is settled: a fetched CA whose
// thumbprint is confirmed, or the system store, both proven by a connection test when the
// administrator allows the connection. None when the adapter cannot be reached, so that the
// connection settings are asked again.
template <class P>
std::expected<std::optional<Trust>, WizardError> ask_trust(
    const P& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target, const velkor_config::Host& address) {
  using velkor_provisioning::CaTrust;
  for (;;) {
    const auto source = ask_choice(terminal, WizardQuestion::CaSource, "ca_source",
                                   {velkor_i18n::translate(WizardMessage::CaSourceChoiceFetch),
                                    velkor_i18n::translate(WizardMessage::CaSourceChoiceSystem)},
                                   0);
    if (!source) return std::unexpected(source.error());
    if (*source > 1) return std::unexpected(WizardError::UnexpectedAnswer{});
    const bool fetch_entry = *source == 0;
    const auto connect = ask_confirm(terminal, WizardQuestion::ConnectNow, "connect", true);
    if (!connect) return std::unexpected(connect.error());

    if (!*connect) {
      if (fetch_entry) {
        say(terminal, velkor_i18n::translate(WizardMessage::FetchNeedsConnection));
        continue;
      }
      // A DNS name is the server name itself; an IP address may need one.
      std::optional<velkor_config::DnsName> server_name;
      if (address.is_ip()) {
        auto asked = ask_optional<velkor_config::DnsName>(terminal, WizardQuestion::ServerName,
                                                          "server_name", "");
        if (!asked) return std::unexpected(std::move(asked.error()));
        server_name = std::move(*asked);
      }
      return Trust{std::move(server_name), CaTrust(CaTrust::System{})};
    }

    auto fetched = runtime.block_on(platform.fetch_ca(target));
    if (!fetched) {
      say(terminal, velkor_i18n::translate(WizardMessage::ConnectionFailed,
                                           {{"error", fetched.error().message()}}));
      return std::optional<Trust>();
    }

    std::optional<velkor_config::tls::CaPem> confirmed;
    if (fetch_entry) {
      auto verified = verify_thumbprint(terminal, *fetched);
      if (!verified) return std::unexpected(std::move(verified.error()));
      if (!*verified) continue;
      confirmed = std::move(*verified);
    }

    std::optional<velkor_config::DnsName> server_name;
    if (!fetched->name_valid) {
      auto asked =
          ask_server_name_for(terminal, target.address, fetched->dns_names,
                              server_name_default(fetched->dns_names, std::nullopt, fetch_entry));
      if (!asked) return std::unexpected(std::move(asked.error()));
      server_name = std::move(*asked);
    }

    velkor_provisioning::ConnectionTarget tested = target;
    if (server_name) tested.server_name = server_name->as_str();
    tested.ca_pem = confirmed;
    const auto connected = runtime.block_on(platform.test_connection(tested));
    if (!connected) {
      say(terminal, velkor_i18n::translate(WizardMessage::NotTrusted,
                                           {{"error", connected.error().message()}}));
      continue;
    }
    progress(velkor_i18n::translate(WizardMessage::ConnectionVerified,
                                    {{"endpoint", target.endpoint()}}));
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
template <class P>
std::expected<Connection, WizardError> ask_connection(const P& platform, Runtime& runtime,
                                                      Terminal terminal) {
  velkor_config::Protocol protocol = velkor_config::Protocol::Quic;
  std::string address_text;
  Port port = velkor_config::kDefaultPort;
  for (;;) {
    const auto asked_protocol = ask_protocol(terminal, protocol == velkor_config::Protocol::Tcp);
    if (!asked_protocol) return std::unexpected(asked_protocol.error());
    protocol = *asked_protocol;
    auto address = ask_parsed<velkor_config::Host>(terminal, WizardQuestion::CoreServerFqdn,
                                                   "address", address_text);
    if (!address) return std::unexpected(address.error());
    address_text = address->as_str();
    const auto asked_port =
        ask_parsed<Port>(terminal, WizardQuestion::AdapterPort, "port", std::to_string(port));
    if (!asked_port) return std::unexpected(asked_port.error());
    port = *asked_port;

    const velkor_provisioning::ConnectionTarget target{
        .address = address_text,
        .port = port,
        .server_name = std::nullopt,
        .protocol = protocol,
        .ca_pem = std::nullopt,
    };
    auto trust = ask_trust(platform, runtime, terminal, target, *address);
    if (!trust) return std::unexpected(std::move(trust.error()));
    if (*trust) return Connection{protocol, std::move(*address), port, std::move(**trust)};
  }
}

// Refuses to run over an existing configuration, asks the connection settings, settles the CA
// trust and can test the connection before anything is written; then one provisioning step. The
// 3.x file is only read.
template <class P>
std::expected<std::string, WizardError> run(const P& platform, Runtime& runtime, Terminal terminal,
                                            Paths paths,
                                            std::optional<std::filesystem::path> from) {
  const auto provisioning_failed = [](ProvisioningError error) {
    return std::unexpected(WizardError::Provisioning{std::move(error)});
  };

  auto path = config_path(platform, paths);
  if (!path) return std::unexpected(std::move(path.error()));
  const auto legacy = from ? std::move(from) : platform.find_legacy_config();

  auto existing = runtime.block_on(platform.load_config(*path));
  if (existing) return std::unexpected(WizardError::AlreadyProvisioned{*path});
  const auto& problem = existing.error().kind();
  if (std::holds_alternative<ProvisioningError::ConfigInvalid>(problem)) {
    auto guidance = invalid_config_guidance(legacy, paths);
    return std::unexpected(WizardError(
        WizardError::ExistingConfigInvalid{std::move(existing.error()), std::move(guidance)}));
  }
  if (!std::holds_alternative<ProvisioningError::ConfigMissing>(problem)) {
    return provisioning_failed(std::move(existing.error()));
  }
  if (!legacy) {
    return std::unexpected(WizardError::NoLegacyConfig{std::filesystem::path(kLegacyConfigPath)});
  }

  const auto legacy_id = runtime.block_on(platform.legacy_probe_id(*legacy));
  if (!legacy_id) return provisioning_failed(legacy_id.error());
  progress(velkor_i18n::translate(WizardMessage::MigrateIntro,
                                  {{"path", support::text::display(*legacy)}}));

  const auto id =
      ask_parsed<ProbeIdAnswer>(terminal, WizardQuestion::ProbeId, "id", legacy_id->to_string());
  if (!id) return std::unexpected(id.error());
  auto connection = ask_connection(platform, runtime, terminal);
  if (!connection) return std::unexpected(std::move(connection.error()));
  const auto force = ask_regenerate(platform, runtime, terminal, paths, id->id);
  if (!force) return std::unexpected(force.error());

  velkor_provisioning::ProvisionRequest request{
      .secret_path = std::move(paths.secret_path),
      .config_path = std::move(*path),
      .migrate_from = std::nullopt,
      .name = velkor_provisioning::Change<std::string>(),
      .address = std::move(connection->address),
      .server_name = set_or_keep(std::move(connection->trust.server_name)),
      .ca = std::move(connection->trust.ca),
      .id = id->id,
      .port = connection->port,
      .protocol = connection->protocol,
      .force = *force,
      .verify_connection = false,
  };
  auto provisioned = runtime.block_on(platform.provision(std::move(request)));
  if (!provisioned) return provisioning_failed(std::move(provisioned.error()));
  return result_text(*provisioned);
}

}  // namespace marlisk::wizard::migrate
