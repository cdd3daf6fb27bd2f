/*
 * Runs the QUIC client against a local adapter process and against a peer that never answers, each
 * time through a coroutine that a new runtime runs to completion. connect_as_the_probe builds an
 * endpoint from the transport and connects once. connection_test and connections_after then close
 * that connection in one of two ways, while fetch_chain connects with an accept-any configuration
 * and reads the peer's chain instead. Tests compare the returned error text, the JSON records the
 * adapter writes for each connection, and the process's open descriptor count before and after.
 * Parameterised suites cover certificate verification, failures reported with their step, and
 * which single TLS offer the client can meet.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>
#include <filesystem>

#include "support/runtime.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"
#include "test_support/silent_adapter.hpp"
#include "test_support/transports.hpp"
#include "velkor/transport/quic/connected_endpoint.hpp"
#include "velkor/transport/quic/connection.hpp"

namespace velkor::transport::quic::connection {
namespace {

using namespace std::chrono_literals;
using test_support::Adapter;
using test_support::json_field;
using test_support::Pki;

// Every test makes its own runtime, and value() turns a failed creation into an exception instead
// of a result the test would have to check.
support::runtime::Runtime runtime() {
  return support::runtime::Runtime::create().value();
}

// Connects as the probe does, on an endpoint of its own.
asio::awaitable<std::expected<ConnectedEndpoint, std::string>> connect_as_the_probe(
    velkor_config::QuicTransport transport, std::string server_name) {
  // Both failure paths become plain message text, so callers only compare strings.
  auto endpoint = transport_endpoint(co_await asio::this_coro::executor, transport);
  if (!endpoint) co_return std::unexpected(endpoint.error().message());
  auto connection = co_await connect_once(*endpoint, transport.address, server_name);
  if (!connection) {
    // A connect failure is first wrapped as error::Error::Connect, so its message carries the step
    // it failed in.
    co_return std::unexpected(error::Error(error::Error::Connect{connection.error()}).message());
  }
  // The endpoint is moved in together with its connection, so both stay alive until the caller
  // closes and drops them.
  co_return ConnectedEndpoint(std::move(*endpoint), std::move(*connection));
}

// What the connection test does: connect as the probe does, then close with code 0 and a
// reason, without a closing period. The error text when it fails.
asio::awaitable<std::optional<std::string>> connection_test(velkor_config::QuicTransport transport,
                                                            std::string server_name) {
  auto connected = co_await connect_as_the_probe(std::move(transport), std::move(server_name));
  if (!connected) co_return connected.error();
  // The close goes out with application code 0 and a reason, and the adapter records both; the
  // test further down expects them as {"kind":"application","code":0,"reason":"connection test"}.
  co_await connected->close_and_leave(0, "connection test");
  co_return std::nullopt;
}

// One row of the verification table: which chain the adapter presents and where it listens, the
// host and optional name the client dials, which CA the client trusts, and the expected failure.
struct VerifyCase {
  const char* name;
  bool named_only_leaf;  // the leaf carries adapter.test only, no address
  const char* listen;
  const char* host;
  // When this is empty, the host string itself becomes the name to verify, so the certificate must
  // carry that address literal.
  std::optional<std::string> server_name;
  bool other_ca;
  const char* failure;  // part of the error text, or null for success
};

// gtest calls this to print a parameter in its failure output, so a failing case is shown by its
// name alone.
void PrintTo(const VerifyCase& c, std::ostream* os) {
  *os << c.name;
}

class QuicVerification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(QuicVerification, HandshakeVerifiesChainAndName) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  // The named-only chain has no address entry, which makes Ipv4LiteralNotInCertificate fail its
  // name check while the full chain passes for the literal hosts.
  Adapter adapter(c.named_only_leaf ? pki.named_chain : pki.chain,
                  c.named_only_leaf ? pki.named_key : pki.key, c.listen);
  auto transport = test_support::quic_transport(c.host, adapter.quic_port(), c.server_name,
                                                c.other_ca ? pki.other_ca : pki.ca);
  // Without a server name the host becomes the name: in the Ipv6 row this is "::1", which the leaf
  // must list as an address.
  const std::string name = c.server_name.value_or(c.host);
  auto rt = runtime();
  const auto error = rt.block_on(connection_test(transport, name));
  if (c.failure == nullptr) {
    // The streamed *error is only evaluated when the expectation fails, and at that point error
    // holds text.
    EXPECT_EQ(error, std::nullopt) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    // A failing row must fail in the handshake step, and the row's text must appear somewhere in
    // the message, not only at its start.
    EXPECT_TRUE(error->starts_with("QUIC handshake: the cryptographic handshake failed")) << *error;
    EXPECT_NE(error->find(c.failure), std::string::npos) << *error;
  }
}

// The lambda names each instance after its case, so case names must stay unique and be valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuicVerification,
    ::testing::Values(
        VerifyCase{"DnsNameWithConfiguredCa", false, "127.0.0.1", "127.0.0.1", "adapter.test",
                   false, nullptr},
        VerifyCase{"AnotherCa", false, "127.0.0.1", "127.0.0.1", "adapter.test", true,
                   "the certificate issuer is unknown"},
        VerifyCase{"NameTheCertificateLacks", false, "127.0.0.1", "127.0.0.1", "other.test", false,
                   "the adapter's certificate is not valid for"},
        VerifyCase{"Ipv4LiteralInCertificate", false, "127.0.0.1", "127.0.0.1", std::nullopt, false,
                   nullptr},
        VerifyCase{"Ipv6LiteralInCertificate", false, "::1", "::1", std::nullopt, false, nullptr},
        VerifyCase{"Ipv4LiteralNotInCertificate", true, "127.0.0.1", "127.0.0.1", std::nullopt,
                   false, "the adapter's certificate is not valid for"}),
    [](const auto& test) { return std::string(test.param.name); });

asio::awaitable<std::optional<std::string>> connection_test_to(
    velkor_config::QuicTransport transport) {
  // The name is chosen the same way as in the verification test: the server name when one is set,
  // else the host.
  const std::string name = transport.server_name.value_or(transport.address.host);
  co_return co_await connection_test(std::move(transport), name);
}

// Two connection tests run against one adapter, the first with a server name and the second
// without one, and then both records are read.
TEST(QuicConnection, AdapterSeesOneAlpnIdSniForNamesOnlyAndTheApplicationClose) {
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key);
  auto rt = runtime();
  EXPECT_EQ(rt.block_on(connection_test_to(test_support::quic_transport(
                "127.0.0.1", adapter.quic_port(), "adapter.test", pki.ca))),
            std::nullopt);
  EXPECT_EQ(rt.block_on(connection_test_to(test_support::quic_transport(
                "127.0.0.1", adapter.quic_port(), std::nullopt, pki.ca))),
            std::nullopt);

  // The checks on records[0] and records[1] below rely on the records coming back in the order the
  // connections were made.
  const auto records = adapter.records(2);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    // Exactly one ALPN id is offered, and the version must be TLS 1.3.
    EXPECT_EQ(json_field(record, "alpn_offered"), R"(["quarnprobe/1"])") << record;
    EXPECT_EQ(json_field(record, "tls_version"), R"("TLS1.3")") << record;
    EXPECT_EQ(json_field(record, "end"), R"("client_close")") << record;
    EXPECT_EQ(json_field(record, "close"),
              R"({"kind":"application","code":0,"reason":"connection test"})")
        << record;
  }
  EXPECT_EQ(json_field(records[0], "sni"), R"("adapter.test")");
  // The address-only connection sends no SNI, so the adapter logs null.
  EXPECT_EQ(json_field(records[1], "sni"), "null");
}

TEST(QuicConnection, SendsNoClientCertificateWhenTheAdapterAsksForOne) {
  const auto& pki = Pki::get();
  // A new adapter is started for each option, so each loop iteration reads a single record.
  for (const char* request : {"--request-client-cert=optional", "--request-client-cert=required"}) {
    Adapter adapter(pki.chain, pki.key, "127.0.0.1", {request});
    auto rt = runtime();
    const auto error = rt.block_on(connection_test_to(
        test_support::quic_transport("127.0.0.1", adapter.quic_port(), "adapter.test", pki.ca)));
    // With a required client certificate the handshake result is not checked; both options only
    // have to show that the client sent an empty certificate.
    if (std::string_view(request).ends_with("optional")) {
      EXPECT_EQ(error, std::nullopt) << *error;
    }
    const auto records = adapter.records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(json_field(records[0], "client_certificate"), R"("empty")") << records[0];
  }
}

// The certificate fetch's use: accept whatever is presented and take the chain as it came.
asio::awaitable<std::vector<tls::Der>> fetch_chain(std::uint16_t port) {
  // Unlike connect_as_the_probe, this builds a plain client endpoint with accept-any settings,
  // then connects and handshakes as two separate steps. Either step failing yields an empty chain,
  // which the caller's size check then catches.
  auto endpoint = client_endpoint(co_await asio::this_coro::executor);
  auto settings = ClientSettings::from_tls(tls::ClientConfig::accepting_any());
  // The certificate does not list "other.test", so a verifying client would reject this peer;
  // accept-any lets the handshake succeed anyway.
  auto connection = endpoint->connect_with(
      *settings, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port), "other.test");
  if (!connection) co_return std::vector<tls::Der>{};
  if (auto done = co_await connection->handshake(); !done) co_return std::vector<tls::Der>{};
  ConnectedEndpoint connected(std::move(*endpoint), std::move(*connection));
  // The chain is read while the connection is still open, and close_and_drain then waits for the
  // close before the chain is returned.
  auto chain = connected.connection().peer_certificates();
  co_await connected.close_and_drain(0, "certificate fetch");
  co_return chain;
}

// The adapter presents the leaf and then the CA, and the fetched chain must keep exactly that
// order.
TEST(QuicConnection, AcceptAnyConfigurationReturnsThePresentedChainLeafFirst) {
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key);
  auto rt = runtime();
  const auto chain = rt.block_on(fetch_chain(adapter.quic_port()));
  ASSERT_EQ(chain.size(), 2u);
  // Each expected DER is the first certificate parsed from its PEM file: the leaf's file for index
  // 0 and the CA's file for index 1.
  EXPECT_EQ(chain[0], test_support::ca_pem(pki.leaf("leaf").certificate).certs()[0]);
  EXPECT_EQ(chain[1], test_support::ca_pem(pki.ca).certs()[0]);
  const auto records = adapter.records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(json_field(records[0], "close"),
            R"({"kind":"application","code":0,"reason":"certificate fetch"})");
}

// Selects which of ConnectedEndpoint's two closes to run, and the reason text the adapter must
// then log.
struct CloseCase {
  const char* name;
  bool drain;  // close_and_drain, else close_and_leave
  const char* reason;
};

// Connects as the probe does, closes one way and gives the connections that the endpoint still
// holds right after the close's wait, or nothing when the connection failed.
asio::awaitable<std::optional<std::size_t>> connections_after(
    velkor_config::QuicTransport transport, CloseCase close) {
  auto connected = co_await connect_as_the_probe(std::move(transport), "adapter.test");
  if (!connected) co_return std::nullopt;
  if (close.drain) {
    co_await connected->close_and_drain(0, close.reason);
  } else {
    co_await connected->close_and_leave(0, close.reason);
  }
  // The count is read right after the wait returns; 0 shows the endpoint no longer holds the
  // connection.
  co_return connected->endpoint().connection_count();
}

// Once either close's wait is over the connection has ended, and dropping the endpoint right
// then loses nothing: its socket is closed, yet the adapter has the application close with its
// reason, which was therefore sent before the wait ended.
TEST(QuicConnectedEndpoint, EitherCloseEndsItsWaitWithTheApplicationCloseSent) {
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key);
  const auto transport =
      test_support::quic_transport("127.0.0.1", adapter.quic_port(), "adapter.test", pki.ca);
  auto rt = runtime();
  // The baseline is taken once the runtime's context has been warmed up, so later comparisons see
  // only descriptors that the closes leave open.
  const std::size_t before = test_support::open_descriptors_after_warm_up(rt.context());
  // The two cases run in order against one adapter, so the adapter's record list grows by one per
  // case.
  const CloseCase cases[] = {{"drained", true, "certificate fetch"},
                             {"left", false, "connection test"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The ConnectedEndpoint is destroyed when connections_after returns, so the descriptor count
    // must already be back to the baseline on the next line.
    EXPECT_EQ(rt.block_on(connections_after(transport, c)), 0u) << c.name;
    EXPECT_EQ(test_support::open_descriptors(), before) << c.name;
    // The adapter keeps all its records, so asking for i + 1 of them makes records[i] the one from
    // this case.
    const auto records = adapter.records(i + 1);
    ASSERT_EQ(records.size(), i + 1) << c.name;
    // Doubled braces are fmt's escape for literal braces; only {} takes the reason, giving for
    // example "reason":"certificate fetch" for the drained case.
    EXPECT_EQ(json_field(records[i], "close"),
              fmt::format(R"({{"kind":"application","code":0,"reason":"{}"}})", c.reason))
        << c.name;
  }
}

TEST(QuicConnection, PeerThatNeverAnswersEndsByTheCallersLimitWithoutLeakingSockets) {
  auto rt = runtime();
  // The silent adapter shares the runtime's context and never replies to what it receives.
  test_support::SilentAdapter adapter(rt.context());
  auto transport =
      test_support::quic_transport("127.0.0.1", adapter.quic_port(), "adapter.test", Pki::get().ca);
  const std::size_t before = test_support::open_descriptors_after_warm_up(rt.context());
  // The caller's limit passes once the first datagram has reached the peer.
  const auto outcome = rt.block_on(
      support::runtime::with_limit(adapter.datagram_arrived(), connection_test_to(transport)));
  // An empty outcome means the caller's limit ended the attempt.
  EXPECT_EQ(outcome, std::nullopt);
  // The cut-off attempt must leave no socket open.
  EXPECT_EQ(test_support::open_descriptors(), before);
}

// One row of the failure table: extra adapter options, the host and server name to dial, and the
// expected start of the error text.
struct FailureCase {
  const char* name;
  std::vector<std::string> adapter_options;
  const char* host;
  std::optional<std::string> server_name;
  const char* message;  // the start of the error text
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class QuicConnectionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(QuicConnectionFailure, IsReportedWithItsStep) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key, "127.0.0.1", c.adapter_options);
  auto rt = runtime();
  const auto error = rt.block_on(connection_test_to(
      test_support::quic_transport(c.host, adapter.quic_port(), c.server_name, pki.ca)));
  ASSERT_TRUE(error.has_value());
  // fmt::runtime allows the row's text to be a runtime format string. In the UnresolvableName row,
  // {} takes the adapter's port; rows without {} come through unchanged.
  EXPECT_TRUE(error->starts_with(fmt::format(fmt::runtime(c.message), adapter.quic_port())))
      << *error;
}

// When the adapter refuses the offered ALPN id, the error reads "aborted by peer". When it selects
// no id, the client itself fails the handshake and names the id it offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuicConnectionFailure,
    ::testing::Values(
        FailureCase{
            "UnresolvableName", {}, "name.invalid", "adapter.test", "resolve name.invalid:{}: "},
        FailureCase{"InvalidServerName",
                    {},
                    "127.0.0.1",
                    "bad name",
                    "QUIC connect: invalid server name: bad name"},
        FailureCase{"AdapterRefusesTheAlpnId",
                    {"--alpn", "other/1"},
                    "127.0.0.1",
                    "adapter.test",
                    "QUIC handshake: aborted by peer: the cryptographic handshake failed: error "
                    "120"},
        FailureCase{"AdapterSelectsNoAlpnId",
                    {"--alpn", ""},
                    "127.0.0.1",
                    "adapter.test",
                    "QUIC handshake: the cryptographic handshake failed: error 120: the server "
                    "selected no application protocol (quarnprobe/1 was offered)"}),
    [](const auto& test) { return std::string(test.param.name); });

// One row of the offers table: the priority keywords that narrow the adapter to a single offer,
// and whether the client is expected to get through.
struct QuicOfferCase {
  const char* name;
  const char* restriction;  // GnuTLS priority keywords that leave the adapter one offer
  bool accepted;
};

void PrintTo(const QuicOfferCase& c, std::ostream* os) {
  *os << c.name;
}

class QuicOffers : public ::testing::TestWithParam<QuicOfferCase> {};

// As over TCP, the handshake offers what the probe's own TLS stack offers, and no more.
TEST_P(QuicOffers, AdapterLimitedToOneOfferIsReachedOnlyIfTheProbeMakesIt) {
  const auto& c = GetParam();
  const auto& pki = Pki::get();
  // The priority string keeps TLS 1.3 only, applies the row's restriction and turns off
  // compatibility mode, so the adapter has exactly one cipher or group left.
  Adapter adapter(pki.chain, pki.key, "127.0.0.1",
                  {"--quic-priority", fmt::format("NORMAL:-VERS-ALL:+VERS-TLS1.3:{}:"
                                                  "%DISABLE_TLS13_COMPAT_MODE",
                                                  c.restriction)});
  auto rt = runtime();
  const auto error = rt.block_on(connection_test_to(
      test_support::quic_transport("127.0.0.1", adapter.quic_port(), "adapter.test", pki.ca)));
  if (c.accepted) {
    EXPECT_EQ(error, std::nullopt) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    // A rejected offer must produce exactly this message, not merely some handshake error.
    EXPECT_EQ(*error,
              "QUIC handshake: aborted by peer: the cryptographic handshake failed: error 40: "
              "Handshake failed");
  }
}

// The rows rejected here are AES-128-CCM, FFDHE2048 and P-521; AES-256-GCM, ChaCha20, X25519 and
// P-384 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuicOffers,
    ::testing::Values(QuicOfferCase{"Aes128Ccm", "-CIPHER-ALL:+AES-128-CCM", false},
                      QuicOfferCase{"Ffdhe2048", "-GROUP-ALL:+GROUP-FFDHE2048", false},
                      QuicOfferCase{"P521", "-GROUP-ALL:+GROUP-SECP521R1", false},
                      QuicOfferCase{"Aes256Gcm", "-CIPHER-ALL:+AES-256-GCM", true},
                      QuicOfferCase{"ChaCha20", "-CIPHER-ALL:+CHACHA20-POLY1305", true},
                      QuicOfferCase{"X25519", "-GROUP-ALL:+GROUP-X25519", true},
                      QuicOfferCase{"P384", "-GROUP-ALL:+GROUP-SECP384R1", true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(QuicEndpoint, OneDualStackSocketOnAnyAddress) {
  auto rt = runtime();
  const std::size_t before = test_support::open_descriptors_after_warm_up(rt.context());
  {
    // The endpoint lives in an inner scope, so its socket is closed again before the final
    // descriptor count.
    auto endpoint = client_endpoint(rt.context().get_executor());
    ASSERT_TRUE(endpoint.has_value());
    // Creating the endpoint opens exactly one descriptor, its socket.
    EXPECT_EQ(test_support::open_descriptors(), before + 1);
    const auto local = endpoint->local_endpoint();
    // The socket is bound to the IPv6 any address with a port the system chose.
    EXPECT_EQ(local.address(), asio::ip::address_v6::any());
    EXPECT_NE(local.port(), 0);
    // The socket is reached through the endpoint's local port: look it up by its number.
    bool v6_only_off = false;
    // Entries that are not sockets fail getsockname and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      sockaddr_in6 address{};
      socklen_t length = sizeof address;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
      // Only an IPv6 socket bound to the endpoint's local port counts as the endpoint's socket.
      if (address.sin6_family != AF_INET6 || ntohs(address.sin6_port) != local.port()) continue;
      // The flag starts at 1, so if getsockopt fails the socket still counts as IPv6-only.
      int v6_only = 1;
      socklen_t size = sizeof v6_only;
      ::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, &size);
      v6_only_off = v6_only == 0;
    }
    EXPECT_TRUE(v6_only_off);
  }
  EXPECT_EQ(test_support::open_descriptors(), before);
}

TEST(QuicSettings, IdleTimeoutIsAnnouncedInWholeMilliseconds) {
  // The timeouts are truncated to milliseconds before the call: 1999999 ns becomes 1 ms and 999999
  // ns becomes 0 ms.
  const std::pair<std::chrono::nanoseconds, std::uint64_t> cases[] = {
      {60s, 60000}, {1999999ns, 1}, {999999ns, 0}, {0ns, 0}};
  for (const auto& [timeout, millis] : cases) {
    EXPECT_EQ(idle_timeout_millis(std::chrono::duration_cast<std::chrono::milliseconds>(timeout)),
              millis);
  }
  auto settings = ClientSettings::from_tls(tls::ClientConfig::accepting_any());
  ASSERT_TRUE(settings.has_value());
  // Settings made from a TLS configuration announce no idle timeout until one is set.
  EXPECT_EQ(settings->max_idle_timeout_ms(), std::nullopt);
  // 60500 ms plus 999 µs is announced as 60500, with the sub-millisecond part dropped.
  settings->set_idle_timeout(std::chrono::milliseconds(60500) + 999us);
  EXPECT_EQ(settings->max_idle_timeout_ms(), 60500u);
}

TEST(QuicSettingsDeathTest, IdleTimeoutOfTwoToTheSixtySecondMillisecondsStopsTheProgram) {
  // A timeout of 2^62 ms ends the process with this message, while one less passes through
  // unchanged.
  EXPECT_DEATH(idle_timeout_millis(std::chrono::milliseconds(std::int64_t{1} << 62)),
               "idle timeout too large");
  EXPECT_EQ(idle_timeout_millis(std::chrono::milliseconds((std::int64_t{1} << 62) - 1)),
            (std::uint64_t{1} << 62) - 1);
}

}  // namespace
}  // namespace velkor::transport::quic::connection
