#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/uuid.hpp"
#include "velkor_config/address.hpp"
#include "velkor_config/file.hpp"
#include "velkor_config/tls.hpp"
#include "velkor_provisioning/check.hpp"
#include "velkor_provisioning/config_lock.hpp"
#include "velkor_provisioning/error.hpp"
#include "velkor_provisioning/fetched_ca.hpp"

// The boundary of the provisioning library: the interfaces the front ends are written against and
// the records that cross it.
namespace velkor_provisioning {

// What an asynchronous provisioning operation gives once awaited.
template <class T>
using Pending = asio::awaitable<std::expected<T, ProvisioningError>>;

// A setting of the configuration: leave it, store a value, or unset it.
template <class T>
class Change {
 public:
  struct Keep {};
  struct Set {
    T value;
  };
  struct Remove {};
  using Kind = std::variant<Keep, Set, Remove>;

  Change() = default;
  explicit Change(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }

 private:
  Kind kind_;
};

// How the adapter's CA is to be trusted.
class CaTrust {
 public:
  // The configured CA stays; none means the system store.
  struct Keep {};
  // A PEM file that becomes the configured CA.
  struct PemPath {
    std::filesystem::path path;
  };
  struct Pem {
    velkor_config::tls::CaPem pem;
  };
  // No configured CA: the probe trusts the system store.
  struct System {};
  // The last certificate of the adapter's chain, pinned once its thumbprint matches this one.
  struct Thumbprint {
    std::string thumbprint;
  };
  using Kind = std::variant<Keep, PemPath, Pem, System, Thumbprint>;

  CaTrust() = default;
  explicit CaTrust(Kind kind) : kind_(std::move(kind)) {}
  // Defined in lib.cpp, compiled once rather than wherever a request is passed along.
  CaTrust(const CaTrust& other);
  CaTrust(CaTrust&& other) noexcept;
  CaTrust& operator=(const CaTrust& other);
  CaTrust& operator=(CaTrust&& other) noexcept;
  ~CaTrust();
  const Kind& kind() const { return kind_; }

 private:
  Kind kind_;
};

// Everything one provisioning step may change.
struct ProvisionRequest {
  std::optional<std::filesystem::path> secret_path;  // none: the well-known key file
  std::optional<std::filesystem::path> config_path;  // none: the well-known configuration
  // A 3.x configuration whose probe id is taken when there is no configuration and no id.
  std::optional<std::filesystem::path> migrate_from;
  Change<std::string> name;
  std::optional<velkor_config::Host> address;  // mandatory when there is no configuration
  Change<velkor_config::DnsName> server_name;
  CaTrust ca;
  std::optional<support::Uuid> id;
  std::optional<std::uint16_t> port;  // never 0
  std::optional<velkor_config::Protocol> protocol;
  // Replace an unusable configuration instead of failing, and make a new key even if one exists.
  bool force = false;
  // Before anything is written, require the adapter certificate to carry the name and connect once.
  bool verify_connection = false;
};

// An identity key that was read or written, in the words the administrator needs.
struct Identity {
  std::string access_token;          // the probe id, ':' and the key part
  std::string access_token_message;  // the access-token text with the token, current locale
  std::filesystem::path path;        // the key file
};

// The outcome of one provisioning step.
struct Provisioned {
  Identity identity;
  std::filesystem::path config_path;
  std::optional<ProvisioningError> warning;  // a finding that did not stop the step
  bool identity_created = false;             // a new key rather than the kept one
};

// Where the probe's files are when no path is given; none: the platform has no such place.
struct WellKnownPaths {
  std::optional<std::filesystem::path> secret_path;
  std::optional<std::filesystem::path> config_path;
  // Where a probe of the 3.x generation kept its configuration.
  std::optional<std::filesystem::path> legacy_config_path;
};

// The path given, else the well-known one; NoWellKnownPath when there is neither.
std::expected<std::filesystem::path, ProvisioningError> given_or_well_known(
    std::optional<std::filesystem::path> given, std::optional<std::filesystem::path> well_known);

// Where and how to reach the adapter.
struct ConnectionTarget {
  std::string address;  // as configured; an IPv6 address keeps its brackets
  std::uint16_t port = velkor_config::kDefaultPort;
  std::optional<std::string> server_name;
  velkor_config::Protocol protocol = velkor_config::Protocol::Quic;
  std::optional<velkor_config::tls::CaPem> ca_pem;  // none: the system trust store

  // The configured values, with the default port and protocol where they are unset.
  static ConnectionTarget for_config(const velkor_config::ConfigFile& config);

  // The address without one enclosing pair of brackets ("[" alone is no pair): what is resolved
  // and connected to.
  std::string host() const;

  // The name the adapter certificate must be valid for: the server name, or else the host.
  std::string verified_name() const;

  // The address as people read it: host and port, an IPv6 host in brackets.
  std::string endpoint() const;
};

// The provisioning operations, implemented by platform::Platform. A test derives from Platform and
// overrides only the operations it counts or fails. A configuration passed by reference must
// outlive the await of the operation it was passed to.
class Provisioning {
 public:
  virtual ~Provisioning() = default;

  virtual Pending<velkor_config::ConfigFile> load_config(std::filesystem::path path) const = 0;
  virtual Pending<std::filesystem::path> save_config(
      const velkor_config::ConfigFile& config) const = 0;
  virtual Pending<std::filesystem::path> save_config_to_path(
      const velkor_config::ConfigFile& config, std::filesystem::path path) const = 0;

  // The chain the adapter presents, unverified, within the network time limit; every failure is
  // AdapterUnreachable at the target's endpoint. The target is copied before this returns.
  virtual Pending<FetchedCa> fetch_ca(const ConnectionTarget& target) const = 0;
  // Connects once to the adapter as the probe would, up to the completed handshake, within the
  // network time limit. The target is copied before this returns.
  virtual Pending<void> test_connection(const ConnectionTarget& target) const = 0;

  // The key file at `key_path`, or at the well-known place when none is given.
  virtual Pending<Identity> load_identity(std::optional<std::filesystem::path> key_path,
                                          support::Uuid probe_id) const = 0;
  // A new key, replacing any key file at that place.
  virtual Pending<Identity> generate_identity(std::optional<std::filesystem::path> key_path,
                                              support::Uuid probe_id) const = 0;

  // One whole provisioning step: the configuration written, the identity key kept or created. It
  // holds the configuration's lock from before it reads anything until its last write.
  virtual Pending<Provisioned> provision(ProvisionRequest request) const = 0;

  // Waits until no other run holds the lock of the configuration at `config_path` (the well-known
  // one when none is given), then holds it until the value goes; taken by every command that
  // writes or deletes the configuration or the key. When no lock can be had, a warning says why
  // and the run goes on without one.
  virtual asio::awaitable<ConfigLock> lock_config(
      std::optional<std::filesystem::path> config_path) const = 0;

  // The probe id of the 3.x configuration at `path`.
  virtual Pending<support::Uuid> legacy_probe_id(std::filesystem::path path) const = 0;

  // Every finding about the configuration and the key file, at the given paths or the
  // well-known ones; nothing is written and the network is not used.
  virtual asio::awaitable<std::vector<check::CheckProblem>> check(
      std::optional<std::filesystem::path> config_path,
      std::optional<std::filesystem::path> secret_path) const = 0;

  virtual WellKnownPaths well_known_paths() const = 0;
  // The 3.x configuration when it is there.
  virtual std::optional<std::filesystem::path> find_legacy_config() const = 0;
};

// The CA certificates of a PEM file, for a configuration to trust: CaPemUnreadable when the file
// cannot be read as UTF-8 text, CaPemInvalid when it holds no usable CA. Blocking.
std::expected<velkor_config::tls::CaPem, ProvisioningError> read_ca_pem(
    const std::filesystem::path& path);

// The configuration at `path`, or none when there is no file; an unreadable or invalid one is an
// error.
Pending<std::optional<velkor_config::ConfigFile>> existing_config(const Provisioning& platform,
                                                                  std::filesystem::path path);

// The existing identity, unless `force` asks for a new one; none when there is no key file.
Pending<std::optional<Identity>> kept_identity(const Provisioning& platform,
                                               std::optional<std::filesystem::path> key_path,
                                               support::Uuid probe_id, bool force);

// The adapter's CA to pin: the last certificate of the chain the adapter presents, once its
// thumbprint matches the expected one; the fetched chain comes along for the name check.
Pending<std::pair<velkor_config::tls::CaPem, FetchedCa>> pin_verified_ca(
    const Provisioning& platform, const ConnectionTarget& target, std::string thumbprint);

// The kept identity, or a newly generated one; the flag tells whether it was generated.
Pending<std::pair<Identity, bool>> identity_from(const Provisioning& platform,
                                                 std::optional<Identity> kept,
                                                 std::optional<std::filesystem::path> key_path,
                                                 support::Uuid probe_id);

}  // namespace velkor_provisioning
