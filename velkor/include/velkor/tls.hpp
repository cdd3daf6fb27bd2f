#pragma once

#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "velkor_config/tls.hpp"

// How the probe trusts its adapter: the TLS client configuration shared by both transports and
// the trust anchors behind it.
namespace velkor::tls {

// The one application protocol id the probe speaks.
inline constexpr std::string_view kAlpnProtocol = "quarnprobe/1";

using Der = std::vector<std::uint8_t>;

// The process-wide set-up of the TLS library. Done once; a later call keeps it and says so in a
// debug event.
void install_crypto_provider();

// An error reported by the TLS library: its code and its text.
struct LibraryError {
  int code = 0;
  std::string text;

  static LibraryError from_code(int code);
  // "GnuTLS: " and the text.
  std::string message() const;
};

// The cases of Error.
struct ErrorCases {
  struct NoSystemRoots {};
  struct Tls {
    LibraryError error;
  };
  using Kind = std::variant<NoSystemRoots, Tls>;
};

class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

namespace detail {
struct Anchor;
}

// Trust anchors, each made from one DER certificate (its subject, public key and name
// constraints), in the order they were added; duplicates are kept.
class RootStore {
 public:
  RootStore();
  RootStore(RootStore&&) noexcept;
  RootStore& operator=(RootStore&&) noexcept;
  ~RootStore();

  // Fails with the library's error when the certificate cannot serve as a trust anchor.
  std::expected<void, LibraryError> add(std::span<const std::uint8_t> der);
  std::size_t size() const;
  bool empty() const;

  // For the verifier.
  const std::vector<detail::Anchor>& anchors() const { return anchors_; }

 private:
  std::vector<detail::Anchor> anchors_;
};

// The operating system's trust anchors from the well-known bundle files and directories. An
// unreadable source is skipped with a warning; no anchor at all is NoSystemRoots. Blocking.
std::expected<RootStore, Error> system_roots();

// An immutable TLS client configuration, shared by reference counting between the connections
// made from it: TLS 1.3 and 1.2, no client certificate, ALPN exactly "quarnprobe/1", and either
// the standard verification of the server's chain, validity and name, or none at all.
class ClientConfig {
 public:
  // Verifies the server's chain and name against the anchors with verify_server_chain
  // (velkor/tls/verifier.hpp) at the current time; no revocation lists.
  static ClientConfig verifying(RootStore roots);
  // Accepts whatever certificate the server presents.
  static ClientConfig accepting_any();

  bool verifies_server() const;
  // The anchors a verifying configuration trusts; none for one that accepts any certificate.
  const RootStore& roots() const;
  std::span<const std::string> alpn_protocols() const;

  // For sessions made from this configuration.
  gnutls_certificate_credentials_t credentials() const;
  gnutls_priority_t priority() const;

  friend bool operator==(const ClientConfig&, const ClientConfig&) = default;

 private:
  struct State;
  explicit ClientConfig(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// The probe's configuration: the anchors of the configured CA certificates, or without them the
// system roots.
std::expected<ClientConfig, Error> build_client_config(
    const std::optional<velkor_config::tls::CaPem>& ca);

}  // namespace velkor::tls
