#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>

#include "support/runtime.hpp"
#include "testing/log_capture.hpp"
#include "testing/peer.hpp"
#include "testing/pki.hpp"
#include "testing/transports.hpp"
#include "velkor/transport/quic/connection.hpp"

namespace velkor::transport::quic::connection {
namespace {

using namespace std::chrono_literals;
using testing::Adapter;
using testing::json_field;
using testing::Pki;

support::runtime::Runtime runtime() {
  return support::runtime::Runtime::create().value();
}

// What the connection test does: connect as the probe does, then close with code 0 and a
// reason and let the close drain. The error text when it fails.
asio::awaitable<std::optional<std::string>> connection_test(velkor_config::QuicTransport transport,
                                                            std::string server_name) {
  auto endpoint = transport_endpoint(co_await asio::this_coro::executor, transport);
  if (!endpoint) co_return endpoint.error().message();
  auto connection = co_await connect_once(*endpoint, transport.address, server_name);
  if (!connection) co_return error::Error(error::Error::Connect{connection.error()}).message();
  connection->close(0, "connection test");
  co_await endpoint->wait_idle();
  co_return std::nullopt;
}

struct VerifyCase {
  const char* name;
  bool named_only_leaf;  // the leaf carries adapter.test only, no address
  const char* listen;
  const char* host;
  std::optional<std::string> server_name;
  bool other_ca;
  const char* failure;  // part of the error text, or null for success
};

class QuicVerification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(QuicVerification, HandshakeVerifiesChainAndName) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  Adapter adapter(c.named_only_leaf ? pki.named_chain : pki.chain,
                  c.named_only_leaf ? pki.named_key : pki.key, c.listen);
  auto transport = testing::quic_transport(c.host, adapter.quic_port(), c.server_name,
                                           c.other_ca ? pki.other_ca : pki.ca);
  const std::string name = c.server_name.value_or(c.host);
  auto rt = runtime();
  const auto error = rt.block_on(connection_test(transport, name));
  if (c.failure == nullptr) {
    EXPECT_EQ(error, std::nullopt) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("QUIC handshake: the cryptographic handshake failed")) << *error;
    EXPECT_NE(error->find(c.failure), std::string::npos) << *error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuicVerification,
    ::testing::Values(
        VerifyCase{"DnsNameWithConfiguredCa", false, "127.0.0.1", "127.0.0.1", "adapter.test",
                   false, nullptr},
        VerifyCase{"AnotherCa", false, "127.0.0.1", "127.0.0.1", "adapter.test", true,
                   "The certificate issuer is unknown"},
        VerifyCase{"NameTheCertificateLacks", false, "127.0.0.1", "127.0.0.1", "other.test", false,
                   "The name in the certificate does not match"},
        VerifyCase{"Ipv4LiteralInCertificate", false, "127.0.0.1", "127.0.0.1", std::nullopt, false,
                   nullptr},
        VerifyCase{"Ipv6LiteralInCertificate", false, "::1", "::1", std::nullopt, false, nullptr},
        VerifyCase{"Ipv4LiteralNotInCertificate", true, "127.0.0.1", "127.0.0.1", std::nullopt,
                   false, "The name in the certificate does not match"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velkor::transport::quic::connection
