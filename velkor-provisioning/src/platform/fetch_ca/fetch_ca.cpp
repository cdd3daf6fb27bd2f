// The adapter's chain, fetched without verifying it, by the road the protocol chooses.

#include "platform/fetch_ca/fetch_ca.hpp"

#include <fmt/format.h>

#include "platform/fetch_ca/quic.hpp"
#include "platform/fetch_ca/tcp.hpp"
#include "platform/time_limit.hpp"
#include "support/overloaded.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform::fetch_ca {

Error::Error(const Error& other) = default;
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(const Error& other) = default;
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

std::string Error::message() const {
  return std::visit(
      support::Overloaded{
          [](const InvalidServerName& e) {
            return fmt::format("{} is not a valid TLS server name", support::text::quoted(e.name));
          },
          [](const Connect& e) {
            return fmt::format("connect to {}: {}", e.endpoint, e.error.message());
          },
          [](const Handshake& e) { return fmt::format("TLS handshake: {}", e.error.message()); },
          [](const Tls& e) { return e.error.message(); },
          [](const NoCertificate&) { return std::string("the server presented no certificate"); },
          [](const Resolve& e) {
            return fmt::format("resolve {}: {}", e.endpoint, e.error.message());
          },
          [](const NoAddress& e) { return fmt::format("{} resolves to no address", e.endpoint); },
          [](const Bind& e) {
            return fmt::format("bind a QUIC client socket: {}", e.error.message());
          },
          [](const QuicTlsSetup& e) {
            return fmt::format("QUIC TLS setup: {}", e.error.message());
          },
          [](const QuicConnect& e) { return fmt::format("QUIC connect: {}", e.error.message()); },
          [](const QuicHandshake& e) {
            return fmt::format("QUIC handshake: {}", e.error.message());
          },
      },
      kind());
}

std::string Error::debug() const {
  return std::visit(
      support::Overloaded{
          [](const InvalidServerName& e) {
            return fmt::format("InvalidServerName({})", support::text::quoted(e.name));
          },
          [](const Connect& e) {
            return fmt::format("Connect {{ endpoint: {}, error: {} }}",
                               support::text::quoted(e.endpoint), e.error.debug());
          },
          [](const Handshake& e) { return fmt::format("Handshake({})", e.error.debug()); },
          [](const Tls& e) {
            return fmt::format("Tls(LibraryError {{ code: {}, text: {} }})", e.error.code,
                               support::text::quoted(e.error.text));
          },
          [](const NoCertificate&) { return std::string("NoCertificate"); },
          [](const Resolve& e) {
            return fmt::format("Resolve {{ endpoint: {}, error: {} }}",
                               support::text::quoted(e.endpoint), e.error.debug());
          },
          [](const NoAddress& e) {
            return fmt::format("NoAddress {{ endpoint: {} }}", support::text::quoted(e.endpoint));
          },
          [](const Bind& e) { return fmt::format("Bind({})", e.error.debug()); },
          [](const QuicTlsSetup& e) {
            return fmt::format("QuicTlsSetup({})", support::text::quoted(e.error.message()));
          },
          [](const QuicConnect& e) {
            return fmt::format("QuicConnect({})", support::text::quoted(e.error.message()));
          },
          [](const QuicHandshake& e) {
            return fmt::format("QuicHandshake({})", support::text::quoted(e.error.message()));
          },
      },
      kind());
}

std::expected<velkor::tls::ServerName, Error> sni(std::string_view name) {
  auto parsed = velkor::tls::ServerName::parse(name);
  if (!parsed) return std::unexpected(Error::InvalidServerName{std::string(name)});
  return std::move(*parsed);
}

velkor::tls::ClientConfig accept_any_config() {
  velkor::tls::install_crypto_provider();
  return velkor::tls::ClientConfig::accepting_any();
}

}  // namespace velkor_provisioning::platform::fetch_ca

namespace velkor_provisioning::platform {

namespace {

// The road the protocol chooses: TCP on a blocking worker thread, QUIC on this one.
asio::awaitable<std::expected<FetchedCa, fetch_ca::Error>> fetch_by_road(ConnectionTarget target) {
  if (target.protocol == velkor_config::Protocol::Tcp) {
    // When the time limit abandons the road, its socket is shut down so that the worker ends.
    auto work = [owned = std::move(target)](std::stop_token stop) mutable {
      return fetch_ca::fetch_ca_tcp(std::move(owned), std::move(stop));
    };
    co_return co_await support::runtime::blocking(std::move(work));
  }
  co_return co_await fetch_ca::fetch_ca_quic(target);
}

// A road's error becomes AdapterUnreachable at the endpoint.
Pending<FetchedCa> fetch_unverified(ConnectionTarget target) {
  auto road = fetch_by_road(target);
  auto fetched = co_await std::move(road);
  if (!fetched) {
    co_return std::unexpected(
        ProvisioningError::AdapterUnreachable{target.endpoint(), fetched.error().message()});
  }
  co_return std::move(*fetched);
}

}  // namespace

Pending<FetchedCa> fetch_ca_within(const ConnectionTarget& target, std::chrono::seconds limit) {
  std::string endpoint = target.endpoint();
  auto fetch = fetch_unverified(target);
  return with_timeout(std::string("certificate fetch"), std::move(endpoint), std::move(fetch),
                      limit);
}

Pending<FetchedCa> Platform::fetch_ca(const ConnectionTarget& target) const {
  return fetch_ca_within(target, kNetworkTimeLimit);
}

}  // namespace velkor_provisioning::platform
