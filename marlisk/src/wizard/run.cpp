/*
 * Runs the whole wizard questionnaire. It resolves the config path, reads any existing
 * configuration and picks a default probe id. It then asks the id, name, protocol, address, port,
 * CA and server name, each defaulting to the configured value where one exists. The question about
 * regenerating the key comes last, and then finish does the single write. A failed question or
 * read returns at once, and no file is changed.
 */
#include "wizard/run.hpp"

#include <optional>
#include <utility>

#include "support/runtime.hpp"
#include "support/uuid.hpp"
#include "velkor_config/file.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/lib.hpp"
#include "wizard/ca.hpp"
#include "wizard/finish.hpp"
#include "wizard/steps.hpp"

namespace marlisk::wizard {

std::expected<std::string, WizardError> run(const velkor_provisioning::Provisioning& platform,
                                            Runtime& runtime, Terminal terminal,
                                            const Paths& paths) {
  using velkor_provisioning::CaTrust;

  auto path = config_path(platform, paths);
  if (!path) return std::unexpected(std::move(path.error()));

  // Unlike the migration, any error reading the existing configuration, including an invalid one,
  // ends the run as ExistingConfigUnusable.
  auto existing = runtime.block_on(velkor_provisioning::existing_config(platform, *path));
  if (!existing)
    return std::unexpected(WizardError::ExistingConfigUnusable{std::move(existing.error())});
  const std::optional<velkor_config::ConfigFile> config = std::move(*existing);

  // The default id is the configured id, else the id of a found 3.x probe, else a new random UUID.
  support::Uuid default_id;
  if (config) {
    default_id = config->id;
  } else if (auto legacy = platform.find_legacy_config()) {
    // A legacy file that is found but cannot be read stops the run; there is no fallback to a new
    // id.
    auto legacy_id = runtime.block_on(platform.legacy_probe_id(std::move(*legacy)));
    if (!legacy_id) return std::unexpected(WizardError::Provisioning{std::move(legacy_id.error())});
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
  // TCP is the default only when the existing configuration already uses it.
  const auto protocol =
      ask_protocol(terminal, config && config->transport.protocol == velkor_config::Protocol::Tcp);
  if (!protocol) return std::unexpected(protocol.error());
  auto address =
      ask_parsed<velkor_config::Host>(terminal, WizardQuestion::CoreServerFqdn, "address",
                                      config ? config->transport.address.as_str() : "");
  if (!address) return std::unexpected(address.error());
  // An existing configuration with no port defaults to kDefaultPort, just like a new one.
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

  // The system store is the default answer only when no CA PEM is configured.
  const auto configured_ca =
      config ? config->transport.ca_pem : std::optional<velkor_config::tls::CaPem>();
  const auto system_ca =
      ask_confirm(terminal, WizardQuestion::UseSystemCa, "system_ca", !configured_ca.has_value());
  if (!system_ca) return std::unexpected(system_ca.error());
  // Starts as system-store trust with no fetched certificate; each branch below replaces it with
  // what it learns.
  CaChoice ca{CaTrust(CaTrust::System{}), std::nullopt};
  if (*system_ca) {
    // With the system store, the certificate is still fetched, but only to compare its names. A
    // failed fetch leaves fetched empty and is not an error.
    ca.fetched = fetch_for_name_check(platform, runtime, terminal, target);
  } else {
    auto chosen = ask_ca(platform, runtime, terminal, target, configured_ca);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    ca = std::move(*chosen);
  }

  const auto configured_name =
      config ? config->transport.server_name : std::optional<velkor_config::DnsName>();
  std::expected<std::optional<velkor_config::DnsName>, WizardError> server_name;
  // A fetched certificate that does not match the address asks with its names. Otherwise, a
  // configured name, or an IP address with no fetched certificate, asks plainly. In every other
  // case server_name stays an empty optional and nothing is asked.
  if (ca.fetched && !ca.fetched->name_valid) {
    server_name = ask_server_name_for(
        terminal, address->as_str(), ca.fetched->dns_names,
        server_name_default(ca.fetched->dns_names, configured_name, !*system_ca));
  } else if (configured_name || (!ca.fetched && address->is_ip())) {
    server_name =
        ask_optional<velkor_config::DnsName>(terminal, WizardQuestion::ServerName, "server_name",
                                             configured_name ? configured_name->as_str() : "");
  }
  // One check here covers whichever branch asked.
  if (!server_name) return std::unexpected(std::move(server_name.error()));

  // Asked after every other question, so the key check uses the final id.
  const auto force = ask_regenerate(platform, runtime, terminal, paths, id->id);
  if (!force) return std::unexpected(force.error());

  // The name answer can be empty, and finish then keeps the configured name.
  return finish(platform, runtime, paths, std::move(*path),
                Answers{
                    .id = id->id,
                    .name = std::move(*name),
                    .protocol = *protocol,
                    .address = std::move(*address),
                    .port = *port,
                    .server_name = std::move(*server_name),
                    .ca = std::move(ca.trust),
                    .force = *force,
                },
                velkor_i18n::translate(WizardMessage::RestartServiceHint));
}

}  // namespace marlisk::wizard
