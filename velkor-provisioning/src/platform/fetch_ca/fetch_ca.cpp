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

// Copy, move and destruction are member-wise, defined here out of line.
Error::Error(const Error& other) = default;
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(const Error& other) = default;
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

// Visits the variant through kind(), one lambda per kind; a new kind needs a case here and in
// debug().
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
            // Resolve and Connect both lead with the endpoint as given, unquoted.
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

// Each kind is shown by name with its fields, strings quoted and braces doubled for fmt;
// NoCertificate, for example, is just its name.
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
  // The name that failed to parse is kept whole in the error.
  if (!parsed) return std::unexpected(Error::InvalidServerName{std::string(name)});
  return std::move(*parsed);
}

velkor::tls::ClientConfig accept_any_config() {
  // The crypto provider is installed first; the configuration that follows accepts any
  // certificate, since the chain is fetched to be inspected rather than verified.
  velkor::tls::install_crypto_provider();
  return velkor::tls::ClientConfig::accepting_any();
}

}  // namespace velkor_provisioning::platform::fetch_ca

namespace velkor_provisioning::platform {

namespace {

// Every fetch failure reaches the caller as AdapterUnreachable with only the one-line message; the
// debug form is not carried.
ProvisioningError unreachable(std::string endpoint, const fetch_ca::Error& error) {
  return ProvisioningError::AdapterUnreachable{std::move(endpoint), error.message()};
}

// A road's error becomes AdapterUnreachable at the endpoint.
template <class T>
Pending<T> unreachable_on_error(std::string endpoint,
                                asio::awaitable<std::expected<T, fetch_ca::Error>> road) {
  // The road starts only here, when awaited; its success value passes through unchanged.
  auto done = co_await std::move(road);
  if (!done) co_return std::unexpected(unreachable(std::move(endpoint), done.error()));
  co_return std::move(*done);
}

// The facts of the chain, which the limit no longer concerns: the chain is here.
std::expected<FetchedCa, ProvisioningError> inspected(const ConnectionTarget& target,
                                                      const fetch_ca::PresentedChain& presented) {
  // The chain is inspected against the server name it was fetched for; a failure here also counts
  // as the adapter being unreachable.
  auto fetched = fetch_ca::inspect(presented.chain, presented.server_name);
  if (!fetched) return std::unexpected(unreachable(target.endpoint(), fetched.error()));
  return std::move(*fetched);
}

// TCP: the road on a blocking worker thread, within the limit. When the limit abandons it, its
// socket is shut down so that the worker ends.
Pending<FetchedCa> fetch_over_tcp(ConnectionTarget target, TimeLimit limit) {
  // The target is copied into the work, since target.endpoint() and inspected() still need it in
  // this frame; the stop token lets the limit end the blocking road.
  auto work = [owned = target](std::stop_token stop) mutable {
    return fetch_ca::fetch_ca_tcp(std::move(owned), std::move(stop));
  };
  // The road is built but not yet started; limit.bound runs it, so the limit governs the whole of
  // it.
  auto road = unreachable_on_error(target.endpoint(), support::runtime::blocking(std::move(work)));
  auto presented = co_await limit.bound(std::move(road));
  // An error here is either the road's AdapterUnreachable or whatever the limit reports, passed on
  // as it is.
  if (!presented) co_return std::unexpected(std::move(presented.error()));
  // Inspection runs after the limit has let go, so a slow inspection cannot time out.
  co_return inspected(target, *presented);
}

// QUIC: the exchange within the limit; then the close, drained in what remains of it.
Pending<FetchedCa> fetch_over_quic(ConnectionTarget target, TimeLimit limit) {
  auto road = unreachable_on_error(target.endpoint(), fetch_ca::exchange_quic(target));
  auto exchange = co_await limit.bound(std::move(road));
  if (!exchange) co_return std::unexpected(std::move(exchange.error()));
  // The connection is closed with code 0 and drained only in the time left; the wind-down's
  // outcome is not checked, so the fetch's result rests on the exchange alone.
  co_await limit.wind_down(exchange->connected.close_and_drain(0, fetch_ca::kQuicCloseReason));
  // The chain kept from the exchange is inspected after the close.
  co_return inspected(target, exchange->presented);
}

}  // namespace

Pending<FetchedCa> fetch_ca_within(const ConnectionTarget& target, std::chrono::seconds limit,
                                   std::shared_ptr<TimeLimit::Clock> clock) {
  // The limit is named for the fetch and its endpoint, and the clock is passed in so the time can
  // be driven from outside.
  TimeLimit bound("certificate fetch", target.endpoint(), limit, std::move(clock));
  // Every protocol other than Tcp takes the QUIC road.
  if (target.protocol == velkor_config::Protocol::Tcp)
    return fetch_over_tcp(target, std::move(bound));
  return fetch_over_quic(target, std::move(bound));
}

Pending<FetchedCa> Platform::fetch_ca(const ConnectionTarget& target) const {
  // The fixed network time limit, with no clock given.
  return fetch_ca_within(target, kNetworkTimeLimit);
}

}  // namespace velkor_provisioning::platform
