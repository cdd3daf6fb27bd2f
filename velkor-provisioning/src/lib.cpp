/*
 * Shared provisioning steps. They build the connection target from a loaded configuration, choose
 * between a given and a well-known path, and wrap the platform's load, fetch and generate calls.
 * Those calls become coroutine steps that turn an expected absence into an empty optional and pass
 * every other error through.
 */
#include "velkor_provisioning/lib.hpp"

#include "velkor_provisioning/thumbprint.hpp"

namespace velkor_provisioning {

CaTrust::CaTrust(const CaTrust& other) = default;
CaTrust::CaTrust(CaTrust&& other) noexcept = default;
CaTrust& CaTrust::operator=(const CaTrust& other) = default;
CaTrust& CaTrust::operator=(CaTrust&& other) noexcept = default;
CaTrust::~CaTrust() = default;

// Missing settings take defaults: no port gives kDefaultPort and no protocol gives Quic. A server
// name is carried over only when one is configured.
ConnectionTarget ConnectionTarget::for_config(const velkor_config::ConfigFile& config) {
  const auto& transport = config.transport;
  return ConnectionTarget{
      .address = transport.address.as_str(),
      .port = transport.port.value_or(velkor_config::kDefaultPort),
      .server_name = transport.server_name
                         ? std::optional<std::string>(transport.server_name->as_str())
                         : std::nullopt,
      .protocol = transport.protocol.value_or(velkor_config::Protocol::Quic),
      .ca_pem = transport.ca_pem,
  };
}

std::string ConnectionTarget::host() const {
  // "[::1]" becomes "::1" and "[]" becomes the empty string. "[" alone fails the size test and is
  // returned unchanged, as is "host".
  if (address.size() > 1 && address.front() == '[' && address.back() == ']') {
    return address.substr(1, address.size() - 2);
  }
  return address;
}

std::string ConnectionTarget::verified_name() const {
  // The name the certificate must be valid for is the configured server name, or else the bare
  // host.
  return server_name ? *server_name : host();
}

std::string ConnectionTarget::endpoint() const {
  // The port is joined to the unbracketed host, and AdapterAddress's own formatting decides how an
  // IPv6 host is written.
  return velkor_config::AdapterAddress{host(), port}.to_string();
}

// A given path always wins. Without one the well-known path is used, and with neither the result
// is NoWellKnownPath.
std::expected<std::filesystem::path, ProvisioningError> given_or_well_known(
    std::optional<std::filesystem::path> given, std::optional<std::filesystem::path> well_known) {
  if (given) return std::move(*given);
  if (well_known) return std::move(*well_known);
  return std::unexpected(ProvisioningError::NoWellKnownPath{});
}

// A missing file is no failure here: ConfigMissing yields an empty optional. Any other load error
// is passed on to the caller.
Pending<std::optional<velkor_config::ConfigFile>> existing_config(const Provisioning& platform,
                                                                  std::filesystem::path path) {
  auto loaded = co_await platform.load_config(std::move(path));
  if (loaded) co_return std::optional(std::move(*loaded));
  if (loaded.error().is<ProvisioningError::ConfigMissing>()) {
    co_return std::optional<velkor_config::ConfigFile>();
  }
  co_return std::unexpected(std::move(loaded.error()));
}

Pending<std::optional<Identity>> kept_identity(const Provisioning& platform,
                                               std::optional<std::filesystem::path> key_path,
                                               support::Uuid probe_id, bool force) {
  // With force, loading is skipped and the result is an empty optional, so identity_from will
  // generate a new key.
  if (force) co_return std::optional<Identity>();
  auto loaded = co_await platform.load_identity(std::move(key_path), probe_id);
  if (loaded) co_return std::optional<Identity>(std::move(*loaded));
  // A missing key file gives an empty optional, while unreadable or invalid keys stay errors.
  if (loaded.error().is<ProvisioningError::NoIdentity>()) co_return std::optional<Identity>();
  co_return std::unexpected(std::move(loaded.error()));
}

Pending<std::pair<velkor_config::tls::CaPem, FetchedCa>> pin_verified_ca(
    const Provisioning& platform, const ConnectionTarget& target, std::string thumbprint) {
  auto fetched = co_await platform.fetch_ca(target);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // The thumbprint is compared only after the fetch succeeds. A fetch failure is returned before
  // any comparison is made.
  auto pinned = thumbprint::verify(*fetched, thumbprint);
  if (!pinned) co_return std::unexpected(std::move(pinned.error()));
  // Returns the fetched chain alongside the pinned CA, so the caller can use the chain after
  // verification.
  co_return std::pair(std::move(*pinned), std::move(*fetched));
}

Pending<std::pair<Identity, bool>> identity_from(const Provisioning& platform,
                                                 std::optional<Identity> kept,
                                                 std::optional<std::filesystem::path> key_path,
                                                 support::Uuid probe_id) {
  // The bool is true only when a key was generated by this call and false when the kept one was
  // reused.
  if (kept) co_return std::pair(std::move(*kept), false);
  auto generated = co_await platform.generate_identity(std::move(key_path), probe_id);
  if (!generated) co_return std::unexpected(std::move(generated.error()));
  co_return std::pair(std::move(*generated), true);
}

}  // namespace velkor_provisioning
