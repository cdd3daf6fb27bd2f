/*
 * Tests the platform's connection test against a local test adapter over QUIC and TCP. Each case
 * builds a ConnectionTarget, runs Platform::test_connection to completion, and reduces the outcome
 * to one string with outcome_of. That way success, handshake failures, refused dials and timeouts
 * are all checked by comparing text. Successful cases also read the adapter's JSON record of the
 * connection to see how the probe negotiated and closed. Parameterised suites cover server names,
 * IPv6 literals, untrusted CAs, names the certificate lacks and the leaf's key purposes.
 */
#include "platform/test_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support/connection_target.hpp"
#include "test_support/event_clock.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"
#include "test_support/private_etc.hpp"
#include "test_support/run.hpp"
#include "test_support/silent_adapter.hpp"
#include "test_support/transports.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {
namespace {

using namespace std::chrono_literals;
using test_support::Adapter;
using test_support::connection_target;
using test_support::json_field;
using test_support::Pki;
using test_support::run;
using velkor_config::Protocol;
using E = ProvisioningError;

// "passed", or the message of the AdapterUnreachable error, which must name the endpoint.
std::string outcome_of(const std::expected<void, E>& result, const ConnectionTarget& target) {
  if (result) return "passed";
  // Any other failure returns its debug text, so a mismatching expectation shows the unexpected
  // error in full.
  const auto* unreachable = std::get_if<E::AdapterUnreachable>(&result.error().kind());
  if (unreachable == nullptr) return result.error().debug();
  // The address and the full message are checked here, so each test only needs to compare the part
  // after "could not reach the adapter at <endpoint>: ".
  EXPECT_EQ(unreachable->address, target.endpoint());
  EXPECT_EQ(result.error().message(), fmt::format("could not reach the adapter at {}: {}",
                                                  target.endpoint(), unreachable->message));
  return unreachable->message;
}

std::string test_connection(const ConnectionTarget& target) {
  return outcome_of(run(Platform().test_connection(target)), target);
}

// The QUIC target's bracketed host "[fd00::1]" comes out as "fd00::1", while the TCP target's lone
// "[" passes through unchanged, so an unmatched bracket is not stripped. Both transports carry the
// 10s connect and 5s per-step limits. Only the QUIC transport is checked for the 60s idle timeout
// and the 15s keep-alive.
TEST(ConnectionTestTransport, CarriesTheTargetWithTheProbesStandardLimits) {
  const auto ca = test_support::ca_pem(Pki::get().ca);
  const auto quic = connection_test_transport(
      ConnectionTarget{"[fd00::1]", 4000, "adapter.test", Protocol::Quic, ca});
  const auto* q = std::get_if<velkor_config::QuicTransport>(&quic);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->address.host, "fd00::1");
  EXPECT_EQ(q->address.port, 4000);
  EXPECT_EQ(q->server_name, "adapter.test");
  EXPECT_EQ(q->ca_pem, ca);
  EXPECT_EQ(q->idle_timeout, 60s);
  EXPECT_EQ(q->keep_alive_interval, 15s);
  EXPECT_EQ(q->connect_timeout, 10s);
  EXPECT_EQ(q->auth_per_step, 5s);

  const auto tcp =
      connection_test_transport(ConnectionTarget{"[", 23563, {}, Protocol::Tcp, std::nullopt});
  const auto* t = std::get_if<velkor_config::TcpTransport>(&tcp);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->address.host, "[");
  EXPECT_EQ(t->address.port, 23563);
  EXPECT_EQ(t->server_name, std::nullopt);
  EXPECT_EQ(t->ca_pem, std::nullopt);
  EXPECT_EQ(t->connect_timeout, 10s);
  EXPECT_EQ(t->auth_per_step, 5s);
}

// listen is the address the adapter binds and address is what the target dials. sni is the
// adapter's JSON for the name it received, "null" when none was sent.
struct SuccessCase {
  const char* name;
  Protocol protocol;
  const char* listen;
  const char* address;
  std::optional<std::string> server_name;
  const char* sni;  // as the adapter records it
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const SuccessCase& c, std::ostream* os) {
  *os << c.name;
}

class TestConnection : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(TestConnection, CompletesTheHandshakeAndClosesAsTheProbeDoes) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  // The adapter serves the test PKI's chain, so pki.ca is the trust anchor that lets these
  // handshakes succeed.
  Adapter adapter(pki.chain, pki.key, c.listen);
  const bool quic = c.protocol == Protocol::Quic;
  const auto t =
      connection_target(c.protocol, c.address, quic ? adapter.quic_port() : adapter.tcp_port(),
                        c.server_name, pki.ca);
  EXPECT_EQ(test_connection(t), "passed");

  const auto records = adapter.records(1);
  // One connection was made, so exactly one record is expected.
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_EQ(json_field(record, "handshake_completed"), "true") << record;
  EXPECT_EQ(json_field(record, "alpn_selected"), R"("quarnprobe/1")") << record;
  EXPECT_EQ(json_field(record, "sni"), c.sni) << record;
  // QUIC must end with the client closing at application code 0 and reason "connection test". TCP
  // must end at end of stream with no bytes sent after the handshake.
  if (quic) {
    EXPECT_EQ(json_field(record, "end"), R"("client_close")") << record;
    EXPECT_EQ(json_field(record, "close"),
              R"({"kind":"application","code":0,"reason":"connection test"})")
        << record;
  } else {
    EXPECT_EQ(json_field(record, "end"), R"("eof")") << record;
    EXPECT_EQ(json_field(record, "bytes_received"), "0") << record;
  }
}

// Cases without a server name dial a bracketed IPv6 literal and expect the adapter to record no
// SNI. The absolute-name cases expect the name to be recorded without its final dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestConnection,
    ::testing::Values(
        SuccessCase{"QuicWithServerName", Protocol::Quic, "127.0.0.1", "127.0.0.1", "adapter.test",
                    R"("adapter.test")"},
        SuccessCase{"QuicToBracketedIpv6", Protocol::Quic, "::1", "[::1]", std::nullopt, "null"},
        SuccessCase{"TcpWithServerName", Protocol::Tcp, "127.0.0.1", "127.0.0.1", "adapter.test",
                    R"("adapter.test")"},
        SuccessCase{"TcpToBracketedIpv6", Protocol::Tcp, "::1", "[::1]", std::nullopt, "null"},
        // A fully qualified name is verified as the name and sent without its final dot.
        SuccessCase{"QuicWithAbsoluteServerName", Protocol::Quic, "127.0.0.1", "127.0.0.1",
                    "adapter.test.", R"("adapter.test")"},
        SuccessCase{"TcpWithAbsoluteServerName", Protocol::Tcp, "127.0.0.1", "127.0.0.1",
                    "adapter.test.", R"("adapter.test")"}),
    [](const auto& test) { return std::string(test.param.name); });

// other_ca selects a CA that did not issue the adapter's chain. message is the protocol's prefix,
// "QUIC handshake: " or "TLS handshake: ".
struct FailureCase {
  const char* name;
  Protocol protocol;
  bool other_ca;
  std::optional<std::string> server_name;
  const char* message;  // the start of the message
  const char* reason;   // the TLS library's words in it
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class TestConnectionHandshake : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TestConnectionHandshake, FailsOnTheAdaptersCertificate) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key);
  const bool quic = c.protocol == Protocol::Quic;
  const std::string message = test_connection(
      connection_target(c.protocol, "127.0.0.1", quic ? adapter.quic_port() : adapter.tcp_port(),
                        c.server_name, c.other_ca ? pki.other_ca : pki.ca));
  // Only the prefix and the TLS library's phrase are checked, which leaves the rest of the
  // library's wording free.
  EXPECT_TRUE(message.starts_with(c.message)) << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestConnectionHandshake,
    ::testing::Values(
        FailureCase{"QuicCaThatIssuedSomethingElse", Protocol::Quic, true, "adapter.test",
                    "QUIC handshake: ", "the certificate issuer is unknown"},
        FailureCase{"TcpCaThatIssuedSomethingElse", Protocol::Tcp, true, "adapter.test",
                    "TLS handshake: ", "the certificate issuer is unknown"},
        FailureCase{"QuicNameTheCertificateLacks", Protocol::Quic, false, "other.test",
                    "QUIC handshake: ", "the adapter's certificate is not valid for"},
        FailureCase{"TcpNameTheCertificateLacks", Protocol::Tcp, false, "other.test",
                    "TLS handshake: ", "the adapter's certificate is not valid for"}),
    [](const auto& test) { return std::string(test.param.name); });

// leaf names a certificate of the test PKI. "client-auth" lacks server authentication, "named" has
// it, and "no-eku" has no extended key usage at all.
struct PurposeCase {
  const char* name;
  Protocol protocol;
  const char* leaf;        // of the test PKI
  const char* refused_in;  // the start of the message when refused, else null
};

void PrintTo(const PurposeCase& c, std::ostream* os) {
  *os << c.name;
}

class TestConnectionKeyPurpose : public ::testing::TestWithParam<PurposeCase> {};

TEST_P(TestConnectionKeyPurpose, LeafMustAllowTlsServerAuthentication) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  const auto& leaf = pki.leaf(c.leaf);
  Adapter adapter(leaf.chain, leaf.key);
  const bool quic = c.protocol == Protocol::Quic;
  const std::string outcome = test_connection(
      connection_target(c.protocol, "127.0.0.1", quic ? adapter.quic_port() : adapter.tcp_port(),
                        "adapter.test", pki.ca));
  // A null refused_in means the leaf must be accepted. Otherwise the whole message is compared:
  // the prefix plus the verification text that both protocols share.
  if (c.refused_in == nullptr) {
    EXPECT_EQ(outcome, "passed");
  } else {
    EXPECT_EQ(outcome, std::string(c.refused_in) +
                           "Error in the certificate verification: the adapter's certificate has "
                           "an extended key usage without TLS server authentication "
                           "(id-kp-serverAuth; anyExtendedKeyUsage does not count)");
  }
}

// The QUIC prefix carries an extra handshake-failure clause before the shared verification text;
// the TCP prefix does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestConnectionKeyPurpose,
    ::testing::Values(PurposeCase{"QuicClientAuthOnly", Protocol::Quic, "client-auth",
                                  "QUIC handshake: the cryptographic handshake failed: error 42: "},
                      PurposeCase{"TcpClientAuthOnly", Protocol::Tcp, "client-auth",
                                  "TLS handshake: "},
                      PurposeCase{"QuicServerAuth", Protocol::Quic, "named", nullptr},
                      PurposeCase{"TcpServerAuth", Protocol::Tcp, "named", nullptr},
                      // No extended key usage at all allows every purpose.
                      PurposeCase{"QuicNoExtendedKeyUsage", Protocol::Quic, "no-eku", nullptr},
                      PurposeCase{"TcpNoExtendedKeyUsage", Protocol::Tcp, "no-eku", nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// ClosedPort gives a port with nothing listening. The message is the TCP dial's own: "TCP dial
// <address>:<port>: " followed by the OS error text.
TEST(TestConnectionFailure, ClosedTcpPortIsRefusedInTheDial) {
  const test_support::ClosedPort closed;
  const auto t =
      connection_target(Protocol::Tcp, "127.0.0.1", closed.port(), "adapter.test", Pki::get().ca);
  EXPECT_EQ(test_connection(t),
            fmt::format("TCP dial 127.0.0.1:{}: Connection refused (os error 111)", closed.port()));
}

// Skips when why_no_private_etc gives a reason. Inside in_private_etc, both protocols are tried
// with targets that are given no CA. Each must stop at TLS setup with the same trust-store
// message.
TEST(TestConnectionFailure, NoCaAndNoSystemCertificatesFailsBeforeResolvingTheAddress) {
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  // A name that does not resolve: a resolution or dial before the TLS setup would show in the
  // message.
  const std::string result = test_support::in_private_etc(
      [] {},
      [] {
        std::string out;
        for (const auto protocol : {Protocol::Quic, Protocol::Tcp}) {
          const auto t = connection_target(protocol, "adapter.invalid", 23563);
          out += test_connection(t) + "\n";
        }
        return out;
      });
  const std::string setup_failed =
      "TLS setup failed: no usable certificates in the system trust store; to trust a specific "
      "CA instead, set `[transport] ca_pem`, for example with `marlisk provision --address "
      "<Quarn host> --ca-pem-path <file>`\n";
  // One setup failure per protocol, QUIC first, each followed by the newline the lambda appends.
  EXPECT_EQ(result, setup_failed + setup_failed);
}

// The adapter never answers, so only the time limit can end the connection test.
TEST(TestConnectionFailure, SilentQuicAdapterEndsByTheTimeLimitAndReleasesTheEndpoint) {
  auto runtime = support::runtime::Runtime::create().value();
  test_support::SilentAdapter adapter(runtime.context());
  const auto t = connection_target(Protocol::Quic, "127.0.0.1", adapter.quic_port(), "adapter.test",
                                   Pki::get().ca);
  const std::size_t before = test_support::open_descriptors_after_warm_up(runtime.context());
  // The limit passes once the client's first datagram has reached the adapter.
  auto clock =
      std::make_shared<test_support::EventClock>([&adapter] { return adapter.datagram_arrived(); });
  const auto result =
      runtime.block_on(test_connection_within(t, kNetworkTimeLimit, std::move(clock)));
  EXPECT_EQ(outcome_of(result, t),
            "connection test timed out after 15s - no response from this address");
  // A count equal to the one taken before shows that the descriptors the connection test opened
  // were closed when the limit cut it.
  EXPECT_EQ(test_support::open_descriptors(), before);
}

}  // namespace
}  // namespace velkor_provisioning::platform
