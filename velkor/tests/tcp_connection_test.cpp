/*
 * Runs the TCP TLS client against openssl s_server instances, a local adapter process, a peer that
 * never answers and a server that closes every connection at once. connection_test builds a
 * TlsSetup from the transport, connects once and can send close_notify before returning any error
 * as text. fetch_chain and fetch_chain_blocking both read the peer's chain with an accept-any
 * configuration, the second by driving a ClientSession step by step on its own blocking socket.
 * Tests check error text, adapter records and open descriptor counts, and parameterised suites
 * cover certificate verification and which single server offer the client can meet.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/runtime.hpp"
#include "test_support/certificates.hpp"
#include "test_support/loopback.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"
#include "test_support/silent_adapter.hpp"
#include "test_support/transports.hpp"
#include "velkor/transport/tcp/connection.hpp"

namespace velkor::transport::tcp::connection {
namespace {

using test_support::Adapter;
using test_support::json_field;
using test_support::Pki;

// Every test makes its own runtime, and value() turns a failed creation into an exception.
support::runtime::Runtime runtime() {
  return support::runtime::Runtime::create().value();
}

// Drop ends the stream without sending close_notify, and the adapter logs such a close as "eof";
// CloseNotify sends close_notify first.
enum class Close { Drop, CloseNotify };

// What the connection test does (the stream is dropped without close_notify), or with
// close_notify as the certificate fetch closes. The error text when it fails.
asio::awaitable<std::optional<std::string>> connection_test(velkor_config::TcpTransport transport,
                                                            Close close = Close::Drop) {
  // A setup failure is returned before any network step is taken.
  auto setup = TlsSetup::from_transport(transport);
  if (!setup) co_return setup.error().message();
  auto address = transport.address;
  auto stream = co_await connect_once(std::move(*setup), std::move(address));
  if (!stream) co_return stream.error().message();
  if (close == Close::CloseNotify) {
    // A failed close_notify is reported as the test's error, just like a failed connect.
    if (auto sent = co_await stream->close_notify(); !sent) co_return sent.error().message();
  }
  co_return std::nullopt;
}

// One row of the verification table: the test PKI leaf the server presents, the host and optional
// name to dial, which CA the client trusts, and an expected error substring, or null for success.
struct VerifyCase {
  const char* name;
  const char* leaf;  // of the test PKI
  const char* host;
  std::optional<std::string> server_name;
  bool other_ca;
  const char* failure;
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
  *os << c.name;
}

class TcpVerification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(TcpVerification, HandshakeVerifiesChainAndName) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  const auto& leaf = pki.leaf(c.leaf);
  test_support::OpensslServer server(leaf.certificate, leaf.key);
  auto rt = runtime();
  const auto error = rt.block_on(connection_test(test_support::tcp_transport(
      c.host, server.port(), c.server_name, c.other_ca ? pki.other_ca : pki.ca)));
  if (c.failure == nullptr) {
    EXPECT_EQ(error, std::nullopt) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    // Every verification failure must come from the certificate verification step of the
    // handshake.
    EXPECT_TRUE(error->starts_with("TLS handshake: Error in the certificate verification: "))
        << *error;
    EXPECT_NE(error->find(c.failure), std::string::npos) << *error;
  }
}

// The client-auth-only leaf is rejected for lacking server authentication, while the leaf with no
// extended key usage is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpVerification,
    ::testing::Values(
        VerifyCase{"DnsNameWithConfiguredCa", "leaf", "127.0.0.1", "adapter.test", false, nullptr},
        VerifyCase{"AnotherCa", "leaf", "127.0.0.1", "adapter.test", true,
                   "the certificate issuer is unknown"},
        VerifyCase{"NameTheCertificateLacks", "leaf", "127.0.0.1", "other.test", false,
                   "the adapter's certificate is not valid for"},
        VerifyCase{"Ipv4LiteralInCertificate", "leaf", "127.0.0.1", std::nullopt, false, nullptr},
        VerifyCase{"Ipv6LiteralInCertificate", "leaf", "::1", std::nullopt, false, nullptr},
        VerifyCase{"Ipv4LiteralNotInCertificate", "named", "127.0.0.1", std::nullopt, false,
                   "the adapter's certificate is not valid for"},
        // The leaves above allow serverAuth; one without any extended key usage allows every
        // purpose.
        VerifyCase{"ExtendedKeyUsageClientAuthOnly", "client-auth", "127.0.0.1", "adapter.test",
                   false, "without TLS server authentication"},
        VerifyCase{"NoExtendedKeyUsage", "no-eku", "127.0.0.1", "adapter.test", false, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// An RSA leaf under a CA of its own, made once: DHE-RSA and RSA key transport need an RSA server.
struct RsaPki {
  // made is declared before ca and leaf because members are initialised in declaration order and
  // both of them are issued by it.
  test_support::Certificates made;
  test_support::Certificate ca = made.ca("RSA test CA");
  test_support::Certificate leaf = made.issue(
      "adapter.test",
      {.key = test_support::Key::rsa(2048), .extensions = {"subjectAltName=DNS:adapter.test"}}, ca);
};

const RsaPki& rsa_pki() {
  // A function-local static: the RSA PKI, with its 2048-bit key, is built once on first use and
  // shared by every case.
  static const RsaPki pki;
  return pki;
}

// One row of the offers table: which kind of server key to use, the s_server options that leave
// the server one offer, and whether the client should get through.
struct OfferCase {
  const char* name;
  bool rsa;                                 // the server's key is RSA, else EC P-256
  std::vector<std::string> server_options;  // of openssl s_server, leaving it one offer
  bool accepted;
};

void PrintTo(const OfferCase& c, std::ostream* os) {
  *os << c.name;
}

class TcpOffers : public ::testing::TestWithParam<OfferCase> {};

// The client offers what the probe's own TLS stack offers: a server that the probe could not
// talk to must fail the connection test, in the handshake, however well it is set up otherwise.
TEST_P(TcpOffers, ServerLimitedToOneOfferIsReachedOnlyIfTheProbeMakesIt) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  const auto& ec = pki.leaf("leaf");
  const auto& rsa = rsa_pki();
  // The trusted CA below has to match the chosen key type: the RSA CA for RSA rows and the test
  // PKI's CA for the EC rows.
  test_support::OpensslServer server(c.rsa ? rsa.leaf.pem : ec.certificate,
                                     c.rsa ? rsa.leaf.key : ec.key, c.server_options);
  auto rt = runtime();
  const auto error = rt.block_on(connection_test(test_support::tcp_transport(
      "127.0.0.1", server.port(), "adapter.test", c.rsa ? rsa.ca.pem : pki.ca)));
  if (c.accepted) {
    EXPECT_EQ(error, std::nullopt) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    // A rejected offer must produce exactly this fatal-alert message.
    EXPECT_EQ(*error, "TLS handshake: A TLS fatal alert has been received: Handshake failed");
  }
}

// Rejected rows are TLS 1.2 CBC, DHE-RSA, RSA key transport, TLS 1.3 CCM, FFDHE2048, P-521 and
// X448. Accepted rows are AES-GCM and ChaCha20 suites on TLS 1.2 and 1.3, and the groups X25519,
// P-256 and P-384.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpOffers,
    ::testing::Values(
        OfferCase{"Tls12Cbc", false, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, false},
        OfferCase{"Tls12Dhe", true, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, false},
        OfferCase{"Tls12RsaKeyTransport", true, {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, false},
        OfferCase{"Tls13Ccm", false, {"-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_SHA256"}, false},
        OfferCase{"Ffdhe2048", false, {"-tls1_3", "-groups", "ffdhe2048"}, false},
        OfferCase{"P521", false, {"-tls1_3", "-groups", "P-521"}, false},
        OfferCase{"X448", false, {"-tls1_3", "-groups", "X448"}, false},
        OfferCase{
            "Tls13Aes256Gcm", false, {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, true},
        OfferCase{
            "Tls13Aes128Gcm", false, {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, true},
        OfferCase{"Tls13ChaCha20",
                  false,
                  {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
                  true},
        OfferCase{"Tls12EcdsaAes128Gcm",
                  false,
                  {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"},
                  true},
        OfferCase{"Tls12EcdsaAes256Gcm",
                  false,
                  {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
                  true},
        OfferCase{"Tls12EcdsaChaCha20",
                  false,
                  {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"},
                  true},
        OfferCase{
            "Tls12RsaAes128Gcm", true, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        OfferCase{"X25519", false, {"-tls1_3", "-groups", "X25519"}, true},
        OfferCase{"P256", false, {"-tls1_3", "-groups", "P-256"}, true},
        OfferCase{"P384", false, {"-tls1_3", "-groups", "P-384"}, true}),
    [](const auto& test) { return std::string(test.param.name); });

// The first connection is dropped and the second sends close_notify, so the adapter's records show
// one way of ending each.
TEST(TcpConnection, AdapterSeesOneAlpnIdSniForNamesOnlyAndHowTheClientClosed) {
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key);
  auto rt = runtime();
  EXPECT_EQ(rt.block_on(connection_test(test_support::tcp_transport("127.0.0.1", adapter.tcp_port(),
                                                                    "adapter.test", pki.ca))),
            std::nullopt);
  EXPECT_EQ(rt.block_on(connection_test(
                test_support::tcp_transport("127.0.0.1", adapter.tcp_port(), std::nullopt, pki.ca),
                Close::CloseNotify)),
            std::nullopt);

  const auto records = adapter.records(2);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(json_field(record, "alpn_offered"), R"(["quarnprobe/1"])") << record;
    EXPECT_EQ(json_field(record, "alpn_selected"), R"("quarnprobe/1")") << record;
  }
  EXPECT_EQ(json_field(records[0], "sni"), R"("adapter.test")");
  // Dropping the stream without close_notify appears at the adapter as "eof".
  EXPECT_EQ(json_field(records[0], "end"), R"("eof")");
  EXPECT_EQ(json_field(records[1], "sni"), "null");
  EXPECT_EQ(json_field(records[1], "end"), R"("close_notify")");
}

TEST(TcpConnection, SendsNoClientCertificateWhenTheAdapterAsksForOne) {
  const auto& pki = Pki::get();
  // A new adapter is started for each TLS version, so a client certificate request is checked on
  // both TLS 1.3 and TLS 1.2.
  for (const char* version : {"NORMAL:-VERS-ALL:+VERS-TLS1.3", "NORMAL:-VERS-ALL:+VERS-TLS1.2"}) {
    Adapter adapter(pki.chain, pki.key, "127.0.0.1",
                    {"--request-client-cert=optional", "--tcp-priority", version});
    auto rt = runtime();
    EXPECT_EQ(rt.block_on(connection_test(test_support::tcp_transport(
                  "127.0.0.1", adapter.tcp_port(), "adapter.test", pki.ca))),
              std::nullopt);
    const auto records = adapter.records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(json_field(records[0], "client_certificate"), R"("empty")") << records[0];
  }
}

// The certificate fetch's uses: accept whatever is presented, take the chain as it came, and
// close with close_notify; asynchronously with dial, or on a blocking socket of the caller's.
asio::awaitable<std::vector<tls::Der>> fetch_chain(std::uint16_t port) {
  // The certificate does not list "other.test", so only accept-any lets this connection succeed.
  TlsSetup setup(tls::ClientConfig::accepting_any(), *tls::ServerName::parse("other.test"));
  velkor_config::AdapterAddress address{"127.0.0.1", port};
  auto stream = co_await dial(std::move(setup), std::move(address));
  if (!stream) co_return std::vector<tls::Der>{};
  auto chain = stream->peer_certificates();
  // The close is checked inside the coroutine, and the chain is returned even if the close fails.
  EXPECT_TRUE(co_await stream->close_notify());
  co_return chain;
}

std::vector<tls::Der> fetch_chain_blocking(std::uint16_t port) {
  auto session = tls::ClientSession::create(tls::ClientConfig::accepting_any(),
                                            *tls::ServerName::parse("127.0.0.1"));
  // A plain blocking socket, so the handshake loop below repeats only on GNUTLS_E_AGAIN or
  // GNUTLS_E_INTERRUPTED.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = test_support::loopback_address(port);
  std::vector<tls::Der> chain;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // The session reads and writes on the caller's descriptor, which the caller closes afterwards.
    session->set_socket(fd);
    int rc;
    while ((rc = session->handshake_step()) == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
    }
    // Any other code stops the loop; describe turns it into readable text for the failure message.
    EXPECT_EQ(rc, 0) << session->describe(rc);
    EXPECT_GT(session->bytes_read(), 0u);
    EXPECT_GT(session->bytes_written(), 0u);
    chain = session->peer_certificates();
    EXPECT_EQ(session->alpn_protocol(), "quarnprobe/1");
    // bye_step sends close_notify, which the adapter logs as the end of this connection.
    EXPECT_EQ(session->bye_step(), 0);
  }
  ::close(fd);
  return chain;
}

// Both fetch paths run against one adapter and must return the same leaf-first chain.
TEST(TcpConnection, AcceptAnyConfigurationReturnsThePresentedChainLeafFirst) {
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key);
  const std::vector<tls::Der> expected = {
      test_support::ca_pem(pki.leaf("leaf").certificate).certs()[0],
      test_support::ca_pem(pki.ca).certs()[0]};
  auto rt = runtime();
  EXPECT_EQ(rt.block_on(fetch_chain(adapter.tcp_port())), expected);
  EXPECT_EQ(fetch_chain_blocking(adapter.tcp_port()), expected);
  const auto records = adapter.records(2);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(json_field(record, "end"), R"("close_notify")") << record;
  }
  EXPECT_EQ(json_field(records[1], "sni"), "null");
}

TEST(TcpTlsSetup, InvalidServerNameBeforeAnyNetworkActivity) {
  const auto& pki = Pki::get();
  // The host would not resolve and the port is closed: any network step would fail otherwise.
  auto transport = test_support::tcp_transport("name.invalid", 1, "bad name", pki.ca);
  auto setup = TlsSetup::from_transport(transport);
  ASSERT_FALSE(setup.has_value());
  EXPECT_TRUE(setup.error().is<error::Error::InvalidServerName>());
  // The server name is checked for being a valid DNS name, which "bad name" is not because of its
  // space.
  EXPECT_EQ(setup.error().message(), R"(adapter server name "bad name" is not a valid DNS name)");
}

TEST(TcpTlsSetup, ServerNameIsTheHostWhenNoneIsSet) {
  const auto& pki = Pki::get();
  auto setup =
      TlsSetup::from_transport(test_support::tcp_transport("::1", 1, std::nullopt, pki.ca));
  ASSERT_TRUE(setup.has_value());
  // With no name set, "::1" is taken from the host and recognised as an address.
  EXPECT_EQ(setup->server_name().text(), "::1");
  EXPECT_TRUE(setup->server_name().is_ip());
}

TEST(TcpConnection, PeerThatNeverAnswersEndsByTheCallersLimitWithoutLeakingSockets) {
  auto rt = runtime();
  test_support::SilentAdapter adapter(rt.context());
  const std::size_t before = test_support::open_descriptors_after_warm_up(rt.context());
  // The caller's limit passes once the connection waits at the peer.
  const auto outcome = rt.block_on(support::runtime::with_limit(
      adapter.connection_arrived(),
      connection_test(test_support::tcp_transport("127.0.0.1", adapter.tcp_port(), "adapter.test",
                                                  Pki::get().ca))));
  // An empty outcome means the caller's limit ended the attempt; no descriptor may be left open
  // afterwards.
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(test_support::open_descriptors(), before);
}

// A TCP server on 127.0.0.1 that closes every connection as soon as it accepts it.
class ClosingServer {
 public:
  // port_ is declared before listener_, so it already holds 0 when loopback_listener receives it;
  // the listener's port ends up in port_.
  ClosingServer() : listener_(test_support::loopback_listener(4, port_)) {
    // The thread serves a single connection: it accepts it, closes it at once, and then exits.
    thread_ = std::thread([fd = listener_.get()] {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client >= 0) ::close(client);
    });
  }
  ~ClosingServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  support::os::FileDescriptor listener_;
  std::thread thread_;
};

// Returns the dial's error, or nothing if the dial succeeded.
asio::awaitable<std::optional<DialError>> dial_error(velkor_config::TcpTransport transport) {
  auto setup = TlsSetup::from_transport(transport);
  auto address = transport.address;
  auto stream = co_await dial(std::move(*setup), std::move(address));
  if (stream) co_return std::nullopt;
  co_return stream.error();
}

TEST(TcpDial, FailuresNameTheStepAndTheTarget) {
  const auto& pki = Pki::get();
  auto rt = runtime();

  // ClosedPort supplies a port with nothing listening on it.
  const test_support::ClosedPort port;
  const std::uint16_t closed = port.port();
  auto refused =
      rt.block_on(dial_error(test_support::tcp_transport("::1", closed, "adapter.test", pki.ca)));
  ASSERT_TRUE(refused.has_value());
  // IPv6 hosts appear in brackets before the port, for example "[::1]:PORT".
  EXPECT_EQ(refused->message(),
            fmt::format("TCP dial [::1]:{}: Connection refused (os error 111)", closed));

  auto unresolved = rt.block_on(
      dial_error(test_support::tcp_transport("name.invalid", 443, "adapter.test", pki.ca)));
  ASSERT_TRUE(unresolved.has_value());
  // A name that does not resolve is reported as a Connect error whose message begins with the host
  // and port as given.
  EXPECT_TRUE(std::holds_alternative<DialError::Connect>(unresolved->kind()));
  EXPECT_TRUE(unresolved->message().starts_with("TCP dial name.invalid:443: "))
      << unresolved->message();

  ClosingServer server;
  auto closed_early = rt.block_on(
      dial_error(test_support::tcp_transport("127.0.0.1", server.port(), "adapter.test", pki.ca)));
  ASSERT_TRUE(closed_early.has_value());
  const auto* handshake = std::get_if<DialError::Handshake>(&closed_early->kind());
  ASSERT_NE(handshake, nullptr) << closed_early->message();
  // A server that closes right after accepting can show up as an early EOF or as a connection
  // reset, so either one is accepted.
  EXPECT_TRUE(handshake->error.kind() == support::os::ErrorKind::UnexpectedEof ||
              handshake->error.raw_os_error() == ECONNRESET)
      << closed_early->message();
  // Both cases must be reported as failures of the handshake step.
  EXPECT_TRUE(closed_early->message().starts_with("TLS handshake: ")) << closed_early->message();
}

}  // namespace
}  // namespace velkor::transport::tcp::connection
