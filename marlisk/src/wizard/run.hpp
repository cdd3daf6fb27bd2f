#pragma once

#include <expected>
#include <optional>
#include <string>

#include "paths.hpp"
#include "support/uuid.hpp"
#include "velkor_provisioning/lib.hpp"
#include "wizard/ca.hpp"
#include "wizard/steps.hpp"

namespace marlisk::wizard {

// The text after a successful run: where the configuration went, the access token, and the
// restart hint.
std::string run_result_text(const velkor_provisioning::Provisioned& provisioned);

// The `wizard` command: creates or changes the configuration question by question, with the
// existing configuration's values (or a 3.x probe's id) as defaults, and ends in one provisioning
// step. Nothing is written before that step, so a run abandoned at a question changes no file.
template <class P>
std::expected<std::string, WizardError> run(const P& platform, Runtime& runtime, Terminal terminal,
                                            Paths paths) {
  using velkor_provisioning::CaTrust;
  const auto provisioning_failed = [](ProvisioningError error) {
    return std::unexpected(WizardError::Provisioning{std::move(error)});
  };

  auto path = config_path(platform, paths);
  if (!path) return std::unexpected(std::move(path.error()));

  std::optional<velkor_config::ConfigFile> config;
  if (auto loaded = runtime.block_on(platform.load_config(*path))) {
    config = std::move(*loaded);
  } else if (!std::holds_alternative<ProvisioningError::ConfigMissing>(loaded.error().kind())) {
    return std::unexpected(WizardError::ExistingConfigUnusable{std::move(loaded.error())});
  }

  support::Uuid default_id;
  if (config) {
    default_id = config->id;
  } else if (auto legacy = platform.find_legacy_config()) {
    auto legacy_id = runtime.block_on(platform.legacy_probe_id(std::move(*legacy)));
    if (!legacy_id) return provisioning_failed(std::move(legacy_id.error()));
    default_id = *legacy_id;
  } else {
    default_id = support::Uuid::new_v4();
  }

  const auto id =
      ask_parsed<ProbeIdAnswer>(terminal, WizardQuestion::ProbeId, "id", default_id.to_string());
  if (!id) return std::unexpected(id.error());
  auto name = ask_optional<std::string>(terminal, WizardQuestion::ProbeName, "name",
                                        config && config->name ? *config->name : "");
  if (!name) return std::unexpected(name.error());
  const auto protocol =
      ask_protocol(terminal, config && config->transport.protocol == velkor_config::Protocol::Tcp);
  if (!protocol) return std::unexpected(protocol.error());
  auto address =
      ask_parsed<velkor_config::Host>(terminal, WizardQuestion::CoreServerFqdn, "address",
                                      config ? config->transport.address.as_str() : "");
  if (!address) return std::unexpected(address.error());
  const auto port = ask_parsed<Port>(
      terminal, WizardQuestion::AdapterPort, "port",
      std::to_string(config ? config->transport.port.value_or(velkor_config::kDefaultPort)
                            : velkor_config::kDefaultPort));
  if (!port) return std::unexpected(port.error());

  const velkor_provisioning::ConnectionTarget target{
      .address = address->as_str(),
      .port = *port,
      .server_name = std::nullopt,
      .protocol = *protocol,
      .ca_pem = std::nullopt,
  };

  const auto configured_ca =
      config ? config->transport.ca_pem : std::optional<velkor_config::tls::CaPem>();
  const auto system_ca =
      ask_confirm(terminal, WizardQuestion::UseSystemCa, "system_ca", !configured_ca.has_value());
  if (!system_ca) return std::unexpected(system_ca.error());
  CaChoice ca{CaTrust(CaTrust::System{}), std::nullopt};
  if (*system_ca) {
    ca.fetched = fetch_for_name_check(platform, runtime, terminal, target);
  } else {
    auto chosen = ask_ca(platform, runtime, terminal, target, configured_ca);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    ca = std::move(*chosen);
  }

  const auto configured_name =
      config ? config->transport.server_name : std::optional<velkor_config::DnsName>();
  std::expected<std::optional<velkor_config::DnsName>, WizardError> server_name;
  if (ca.fetched && !ca.fetched->name_valid) {
    server_name = ask_server_name_for(
        terminal, address->as_str(), ca.fetched->dns_names,
        server_name_default(ca.fetched->dns_names, configured_name, !*system_ca));
  } else if (configured_name || (!ca.fetched && address->is_ip())) {
    server_name =
        ask_optional<velkor_config::DnsName>(terminal, WizardQuestion::ServerName, "server_name",
                                             configured_name ? configured_name->as_str() : "");
  }
  if (!server_name) return std::unexpected(std::move(server_name.error()));

  const auto force = ask_regenerate(platform, runtime, terminal, paths, id->id);
  if (!force) return std::unexpected(force.error());

  velkor_provisioning::ProvisionRequest request{
      .secret_path = std::move(paths.secret_path),
      .config_path = std::move(*path),
      .migrate_from = std::nullopt,
      .name = set_or_keep(std::move(*name)),
      .address = std::move(*address),
      .server_name = set_or_keep(std::move(*server_name)),
      .ca = std::move(ca.trust),
      .id = id->id,
      .port = *port,
      .protocol = *protocol,
      .force = *force,
      .verify_connection = false,
  };
  auto provisioned = runtime.block_on(platform.provision(std::move(request)));
  if (!provisioned) return provisioning_failed(std::move(provisioned.error()));
  return run_result_text(*provisioned);
}

}  // namespace marlisk::wizard
