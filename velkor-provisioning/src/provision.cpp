// The provisioning step, on the operations of any implementation of the interface.

#include "velkor_provisioning/provision.hpp"

#include <utility>
#include <variant>

#include "support/log.hpp"
#include "support/overloaded.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"
#include "velkor_config/file.hpp"

namespace velkor_provisioning {

namespace {

// Applies a three-way change to an optional setting: Keep leaves it, Set overwrites it, and Remove
// clears it so the default applies. For example, Set{"x"} on nullopt gives "x", and Remove on "x"
// gives nullopt.
template <class T>
void apply(const Change<T>& change, std::optional<T>& setting) {
  std::visit(support::Overloaded{
                 [](const typename Change<T>::Keep&) {},
                 [&](const typename Change<T>::Set& set) { setting = set.value; },
                 [&](const typename Change<T>::Remove&) { setting.reset(); },
             },
             change.kind());
}

// A configuration that holds only the address; the probe id is set by the caller.
velkor_config::ConfigFile fresh(const velkor_config::Host& address) {
  // Every optional transport setting starts unset, which means its default.
  velkor_config::TransportSection transport{.protocol = std::nullopt,
                                            .address = address,
                                            .port = std::nullopt,
                                            .server_name = std::nullopt,
                                            .auth_per_step_seconds = std::nullopt,
                                            .ca_pem = std::nullopt};
  // configuration_of overwrites the id straight after this returns.
  return velkor_config::ConfigFile{.id = support::Uuid(),
                                   .name = std::nullopt,
                                   .transport = std::move(transport),
                                   .vova = {},
                                   .logging = {}};
}

// The existing configuration, or a fresh one holding only the request's address, with every
// setting the request names applied; defaults are held as unset.
velkor_config::ConfigFile configuration_of(std::optional<velkor_config::ConfigFile> existing,
                                           const ProvisionRequest& request,
                                           const support::Uuid& probe_id) {
  // A fresh config needs the request's address; provision returns NoAddress before this call when
  // neither an existing config nor an address is present.
  velkor_config::ConfigFile config = existing ? std::move(*existing) : fresh(*request.address);
  auto& transport = config.transport;
  if (request.address) transport.address = *request.address;
  // The id settled by provision always replaces whatever the existing file held.
  config.id = probe_id;
  apply(request.name, config.name);
  // Explicit default values are stored as unset. Choosing Quic clears the protocol field and
  // choosing kDefaultPort clears the port, so the file records only departures from the defaults.
  if (request.protocol) {
    transport.protocol = *request.protocol == velkor_config::Protocol::Quic
                             ? std::nullopt
                             : std::optional(*request.protocol);
  }
  if (request.port) {
    transport.port =
        *request.port == velkor_config::kDefaultPort ? std::nullopt : std::optional(*request.port);
  }
  apply(request.server_name, transport.server_name);
  return config;
}

}  // namespace

// Checks the request alone, before any IO. It refuses an id given together with migrate_from, a
// nil id, and a name set to nothing but white space; the first rule that matches wins.
std::optional<ProvisioningError> contradiction(const ProvisionRequest& request) {
  if (request.id && request.migrate_from) return ProvisioningError::IdAndMigrateFrom{};
  if (request.id && request.id->is_nil()) return ProvisioningError::NilProbeId{};
  if (const auto* set = std::get_if<Change<std::string>::Set>(&request.name.kind())) {
    if (support::text::trim_white_space(set->value).empty()) return ProvisioningError::EmptyName{};
  }
  return std::nullopt;
}

// Only a certificate found invalid for the name is an error. The error carries the name that was
// checked and the DNS names the certificate presents.
std::optional<ProvisioningError> name_mismatch(const ConnectionTarget& target, FetchedCa fetched) {
  if (fetched.name_valid) return std::nullopt;
  return ProvisioningError::ServerNameMismatch{target.verified_name(),
                                               std::move(fetched.dns_names)};
}

// Steps run in a fixed order: validate, load any existing config, settle the probe id, build the
// config, settle CA trust, optionally verify the connection, keep or make the identity key, save,
// then derive the identity. Any failure before the save returns without writing the config.
Pending<Provisioned> provision(const Provisioning& platform, ProvisionRequest request) {
  if (auto refused = contradiction(request)) co_return std::unexpected(std::move(*refused));

  // The request's path wins over the well-known one. With neither, no existing config is looked
  // for.
  auto config_path =
      given_or_well_known(request.config_path, platform.well_known_paths().config_path);
  std::optional<velkor_config::ConfigFile> existing;
  if (config_path) {
    // A successful load can still hold no config when none exists. On failure, force logs a
    // warning and carries on as if there were no file; without force the run stops with the cause
    // wrapped in ExistingConfigUnusable.
    auto loaded = co_await existing_config(platform, *config_path);
    if (loaded) {
      existing = std::move(*loaded);
    } else if (request.force) {
      support::log::warn("velkor_provisioning::platform", "replacing an unusable config",
                         {{"error", loaded.error().message()}});
    } else {
      co_return std::unexpected(
          ProvisioningError(ProvisioningError::ExistingConfigUnusable(std::move(loaded.error()))));
    }
  }
  // Without an existing config, the fresh one needs an address.
  if (!existing && !request.address) co_return std::unexpected(ProvisioningError::NoAddress{});

  // The probe id is chosen in this order: an explicit id, then the existing config's id, then one
  // read from a 3.x file, and otherwise a new random v4 UUID. migrate_from is therefore never read
  // when an existing config supplies the id.
  support::Uuid probe_id;
  if (request.id) {
    probe_id = *request.id;
  } else if (existing) {
    probe_id = existing->id;
  } else if (request.migrate_from) {
    auto legacy = co_await platform.legacy_probe_id(*request.migrate_from);
    if (!legacy) co_return std::unexpected(std::move(legacy.error()));
    probe_id = *legacy;
  } else {
    probe_id = support::Uuid::new_v4();
  }

  auto config = configuration_of(std::move(existing), request, probe_id);
  // This target is built before CA trust is settled. It is used for pinning and for the unverified
  // mismatch warning.
  const auto target = ConnectionTarget::for_config(config);

  // The adapter's chain, kept from pinning its CA by the thumbprint.
  std::optional<FetchedCa> pinned_chain;
  // There are four trust modes: a PEM file read on a blocking worker, an inline PEM, the system
  // roots (which clear any stored PEM), or a thumbprint pinned against the adapter's fetched
  // chain.
  if (const auto* pem_path = std::get_if<CaTrust::PemPath>(&request.ca.kind())) {
    auto read = [path = pem_path->path] { return read_ca_pem(path); };
    auto pem = co_await support::runtime::blocking(std::move(read));
    if (!pem) co_return std::unexpected(std::move(pem.error()));
    config.transport.ca_pem = std::move(*pem);
  } else if (const auto* pem = std::get_if<CaTrust::Pem>(&request.ca.kind())) {
    config.transport.ca_pem = pem->pem;
  } else if (std::holds_alternative<CaTrust::System>(request.ca.kind())) {
    config.transport.ca_pem.reset();
  } else if (const auto* thumbprint = std::get_if<CaTrust::Thumbprint>(&request.ca.kind())) {
    auto pinned = co_await pin_verified_ca(platform, target, thumbprint->thumbprint);
    if (!pinned) co_return std::unexpected(std::move(pinned.error()));
    config.transport.ca_pem = std::move(pinned->first);
    // The chain is kept so the check below need not fetch it a second time.
    pinned_chain = std::move(pinned->second);
  }

  std::optional<ProvisioningError> warning;
  if (request.verify_connection) {
    // Built again so that it carries the CA trust settled above.
    const auto verified = ConnectionTarget::for_config(config);
    std::optional<FetchedCa> chain = std::move(pinned_chain);
    if (!chain) {
      auto fetched = co_await platform.fetch_ca(verified);
      if (!fetched) co_return std::unexpected(std::move(fetched.error()));
      chain = std::move(*fetched);
    }
    // When verifying, a name mismatch is fatal.
    if (auto mismatch = name_mismatch(verified, std::move(*chain))) {
      co_return std::unexpected(std::move(*mismatch));
    }
    auto connected = co_await platform.test_connection(verified);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
  } else if (pinned_chain) {
    // Without verification, a pinned chain still yields the mismatch, but as a warning returned in
    // Provisioned rather than a failure.
    warning = name_mismatch(target, std::move(*pinned_chain));
  }

  // Runs before the config is saved, and passes force on.
  auto kept = co_await kept_identity(platform, request.secret_path, probe_id, request.force);
  if (!kept) co_return std::unexpected(std::move(kept.error()));

  std::expected<std::filesystem::path, ProvisioningError> saved;
  // A given config path is written to directly; otherwise the well-known location is used, which
  // can fail with NoWellKnownPath.
  if (request.config_path) {
    saved = co_await platform.save_config_to_path(config, *request.config_path);
  } else {
    saved = co_await platform.save_config(config);
  }
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  auto identity = co_await identity_from(platform, std::move(*kept), request.secret_path, probe_id);
  if (!identity) co_return std::unexpected(std::move(identity.error()));

  co_return Provisioned{std::move(identity->first), std::move(*saved), std::move(warning),
                        identity->second};
}

}  // namespace velkor_provisioning
