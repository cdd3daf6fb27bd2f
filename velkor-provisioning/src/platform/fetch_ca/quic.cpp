// The certificate fetch over QUIC, up to the presented chain.

#include "platform/fetch_ca/quic.hpp"

#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "velkor/transport/lookup.hpp"

namespace velkor_provisioning::platform::fetch_ca {

namespace {

namespace quic = velkor::transport::quic::connection;

}  // namespace

asio::awaitable<std::expected<QuicExchange, Error>> exchange_quic(const ConnectionTarget& target) {
  // The server name is built before any lookup or socket, so a verified name that is not a valid
  // DNS name or IP literal fails without touching the network.
  auto server_name = sni(target.verified_name());
  if (!server_name) co_return std::unexpected(std::move(server_name.error()));
  // QUIC settings are made from the same accept-any TLS config as the TCP road, so both roads take
  // whatever chain the adapter presents.
  auto settings = quic::ClientSettings::from_tls(accept_any_config());
  if (!settings) co_return std::unexpected(Error::QuicTlsSetup{std::move(settings.error())});
  // Computed once so that the resolve and no-address errors carry the same endpoint text.
  const std::string endpoint_text = target.endpoint();

  auto addresses = co_await velkor::transport::lookup_host(target.host());
  if (!addresses) {
    co_return std::unexpected(Error::Resolve{endpoint_text, std::move(addresses.error())});
  }
  if (addresses->empty()) co_return std::unexpected(Error::NoAddress{endpoint_text});

  auto endpoint = quic::client_endpoint(co_await asio::this_coro::executor);
  if (!endpoint) co_return std::unexpected(Error::Bind{std::move(endpoint.error())});
  // The port comes from the target, not from the lookup.
  const asio::ip::udp::endpoint remote(addresses->front(), target.port);
  // The handshake offers the server name's text as SNI.
  auto connection = endpoint->connect_with(*settings, remote, server_name->text());
  if (!connection) {
    co_return std::unexpected(Error::QuicConnect{std::move(connection.error())});
  }
  if (auto done = co_await connection->handshake(); !done) {
    co_return std::unexpected(Error::QuicHandshake{std::move(done.error())});
  }

  auto chain = connection->peer_certificates();
  if (chain.empty()) co_return std::unexpected(Error::NoCertificate{});
  // The server name moves into the result with the chain, so the inspection checks the leaf
  // against the same name that was offered.
  co_return QuicExchange{quic::ConnectedEndpoint(std::move(*endpoint), std::move(*connection)),
                         PresentedChain{std::move(chain), std::move(*server_name)}};
}

}  // namespace velkor_provisioning::platform::fetch_ca
