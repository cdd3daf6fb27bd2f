/*
 * Tests fetching an adapter's CA certificate over QUIC and TCP, through Platform::fetch_ca,
 * fetch_ca_within and the lower-level functions in fetch_ca. The parameterised suites run each
 * case on both roads against a test Adapter, whose JSON records show what the client offered and
 * how it ended the connection. A private /etc resolves one name to two addresses, to check address
 * order, one DEBUG event per refusal and that the last error is kept. EventClock makes the time
 * limit pass at a chosen event, and ScriptedClient feeds fixed I/O counts to the handshake loop.
 * pin_verified_ca is checked for a matching thumbprint, a mismatching one and an unreachable
 * adapter.
 */
#include "velkor_provisioning/platform/fetch_ca.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "platform/fetch_ca/handshake.hpp"
#include "platform/fetch_ca/tcp.hpp"
#include "test_support/certificates.hpp"
#include "test_support/connection_target.hpp"
#include "test_support/event_clock.hpp"
#include "test_support/files.hpp"
#include "test_support/hang_guard.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"
#include "test_support/private_etc.hpp"
#include "test_support/run.hpp"
#include "test_support/silent_adapter.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {
namespace {

using test_support::Adapter;
using test_support::connection_target;
using test_support::json_field;
using test_support::kHangGuard;
using test_support::Pki;
using velkor_config::Protocol;
using E = ProvisioningError;

// Each call builds a fresh Platform and runs its asynchronous fetch_ca to completion, returning
// the std::expected.
std::expected<FetchedCa, E> fetch(const ConnectionTarget& target) {
  const Platform platform;
  return test_support::run(platform.fetch_ca(target));
}

// The Adapter listens on a separate port per protocol, so the target's port must follow the road
// under test.
std::uint16_t port_of(const Adapter& adapter, Protocol protocol) {
  return protocol == Protocol::Tcp ? adapter.tcp_port() : adapter.quic_port();
}

// The lines of the events of the fetch's own module.
std::vector<std::string> fetch_ca_events(const test_support::LogCapture& events) {
  // The leading space and the trailing colon make this match only the fetch_ca module's own
  // target, not a longer module path that merely starts with it.
  std::vector<std::string> lines;
  for (const auto& line : events.lines()) {
    if (line.find(" velkor_provisioning::platform::fetch_ca: ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Builds the AdapterUnreachable message form, endpoint first and then the failing step's text, for
// use as expected output.
std::string unreachable(const std::string& endpoint, const std::string& message) {
  return fmt::format("could not reach the adapter at {}: {}", endpoint, message);
}

class FetchCa : public ::testing::TestWithParam<Protocol> {};

TEST_P(FetchCa, AcceptsAnExpiredSelfSignedCertificateForAnotherName) {
  test_support::Certificates certificates;
  // The certificate is expired and names other.example, while the target asks for adapter.example.
  // The fetch must still succeed and only report these through name_valid and anchor_is_ca.
  const auto expired = certificates.expired("expired.example", "other.example");
  // The adapter asks for a client certificate, which the fetch does not send.
  Adapter adapter(expired.pem, expired.key, "127.0.0.1", {"--request-client-cert=optional"});
  const auto target =
      connection_target(GetParam(), "127.0.0.1", port_of(adapter, GetParam()), "adapter.example");

  const auto fetched = fetch(target);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  // The thumbprint must equal openssl's fingerprint of the file, and the PEM must equal the file's
  // text with CRLF line endings.
  EXPECT_EQ(fetched->thumbprint, test_support::openssl_fingerprint(expired.pem));
  EXPECT_EQ(fetched->pem, test_support::with_crlf(test_support::read_file(expired.pem)));
  EXPECT_EQ(fetched->dns_names, std::vector<std::string>{"other.example"});
  EXPECT_FALSE(fetched->name_valid);
  EXPECT_FALSE(fetched->anchor_is_ca);

  // Exactly one record shows the fetch made a single connection to the adapter.
  const auto records = adapter.records(1);
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  // The client offers one ALPN protocol, sends the target's server name as SNI, and answers the
  // certificate request with an empty certificate.
  EXPECT_EQ(json_field(record, "alpn_offered"), R"(["quarnprobe/1"])") << record;
  EXPECT_EQ(json_field(record, "sni"), R"("adapter.example")") << record;
  EXPECT_EQ(json_field(record, "client_certificate"), R"("empty")") << record;
  // QUIC must end with an application close of code 0 carrying a reason. TCP must end with
  // close_notify, having sent no application bytes.
  if (GetParam() == Protocol::Quic) {
    EXPECT_EQ(json_field(record, "end"), R"("client_close")") << record;
    EXPECT_EQ(json_field(record, "close"),
              R"({"kind":"application","code":0,"reason":"certificate fetch"})")
        << record;
  } else {
    EXPECT_EQ(json_field(record, "end"), R"("close_notify")") << record;
    EXPECT_EQ(json_field(record, "bytes_received"), "0") << record;
  }
}

TEST_P(FetchCa, Ipv6AddressWithoutServerNameSendsNoSniAndIsCheckedAsAnAddress) {
  const auto& pki = Pki::get();
  // No server name is given, so no SNI goes out (null in the record), and name_valid reflects a
  // check against the address itself.
  Adapter adapter(pki.chain, pki.key, "::1");
  const auto target = connection_target(GetParam(), "[::1]", port_of(adapter, GetParam()));

  const auto fetched = fetch(target);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  // The adapter serves a chain, and the fetched certificate is the chain's CA, not the leaf, which
  // is why anchor_is_ca is true.
  EXPECT_EQ(fetched->thumbprint, test_support::openssl_fingerprint(pki.ca));
  EXPECT_EQ(fetched->dns_names, (std::vector<std::string>{"adapter.test", "localhost"}));
  EXPECT_TRUE(fetched->name_valid);
  EXPECT_TRUE(fetched->anchor_is_ca);
  const auto records = adapter.records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(json_field(records[0], "sni"), "null") << records[0];
}

TEST_P(FetchCa, InvalidServerNameFailsBeforeAnyNetworkStep) {
  // Resolving the host would fail, so a resolve error would show a network step.
  const auto target = connection_target(GetParam(), "name.invalid", 1, "bad name");
  // The host would not resolve, so getting the server-name message instead proves that check runs
  // first; the address is still host:port.
  const auto fetched = fetch(target);
  ASSERT_FALSE(fetched.has_value());
  const auto* error = std::get_if<E::AdapterUnreachable>(&fetched.error().kind());
  ASSERT_NE(error, nullptr) << fetched.error().debug();
  EXPECT_EQ(error->address, "name.invalid:1");
  EXPECT_EQ(error->message, R"("bad name" is not a valid TLS server name)");
}

TEST_P(FetchCa, HandshakeTheAdapterRefusesIsReportedWithItsStep) {
  const auto& pki = Pki::get();
  // The adapter accepts only an ALPN protocol the client does not offer, so the handshake fails.
  // Only the prefix up to the failing step is fixed by this test.
  Adapter adapter(pki.chain, pki.key, "127.0.0.1", {"--alpn", "other/1"});
  const std::uint16_t port = port_of(adapter, GetParam());
  const auto fetched = fetch(connection_target(GetParam(), "127.0.0.1", port));
  ASSERT_FALSE(fetched.has_value());
  const std::string step = GetParam() == Protocol::Tcp ? "TLS handshake: " : "QUIC handshake: ";
  EXPECT_TRUE(
      fetched.error().message().starts_with(unreachable(fmt::format("127.0.0.1:{}", port), step)))
      << fetched.error().message();
}

// Each FetchCa test runs once per road, and the generator names the instances Quic and Tcp.
INSTANTIATE_TEST_SUITE_P(Roads, FetchCa, ::testing::Values(Protocol::Quic, Protocol::Tcp),
                         [](const auto& road) {
                           return std::string(road.param == Protocol::Tcp ? "Tcp" : "Quic");
                         });

struct RepeatedExtensionCase {
  const char* name;
  Protocol protocol;
  std::vector<std::string> adapter_options;
  const char* message;
};

void PrintTo(const RepeatedExtensionCase& c, std::ostream* os) {
  *os << c.name;
}

class FetchCaRepeatedExtension : public ::testing::TestWithParam<RepeatedExtensionCase> {};

// GnuTLS parses the leaf for its public key during the handshake and refuses one that repeats an
// extension, before any verifier is asked; no setting of the client lets it through.
TEST_P(FetchCaRepeatedExtension, LeafIsRefusedInTheHandshake) {
  const auto& c = GetParam();
  test_support::Certificates certificates;
  // A self-signed certificate is made with a subjectAltName plus a second extension given as raw
  // DER. renaming_extension then rewrites the DER so the leaf the adapter serves repeats an
  // extension.
  const auto made = certificates.self_signed(
      "two names", {"basicConstraints=CA:FALSE", "subjectAltName=DNS:first.example",
                    "2.5.29.99=DER:3010820e7365636f6e642e6578616d706c65"});
  const auto leaf = certificates.pem_file(test_support::renaming_extension(made.der, 0x11));
  Adapter adapter(leaf, made.key, "127.0.0.1", c.adapter_options);
  const auto port = port_of(adapter, c.protocol);
  const auto fetched = fetch(connection_target(c.protocol, "127.0.0.1", port, "first.example"));
  ASSERT_FALSE(fetched.has_value());
  const auto* error = std::get_if<E::AdapterUnreachable>(&fetched.error().kind());
  ASSERT_NE(error, nullptr) << fetched.error().debug();
  // The whole message is compared, and it differs by road and by TLS version.
  EXPECT_EQ(error->message, c.message);
}

// Three cases: QUIC, TCP with the default priority, and TCP restricted to TLS 1.2 through the
// adapter's priority string.
INSTANTIATE_TEST_SUITE_P(
    Roads, FetchCaRepeatedExtension,
    ::testing::Values(
        RepeatedExtensionCase{"Quic",
                              Protocol::Quic,
                              {},
                              "QUIC handshake: the cryptographic handshake failed: error 80: "
                              "Duplicate extension in X.509 certificate."},
        RepeatedExtensionCase{
            "Tcp", Protocol::Tcp, {}, "TLS handshake: Duplicate extension in X.509 certificate."},
        // In TLS 1.2 GnuTLS replaces the parser's error by its own general one.
        RepeatedExtensionCase{"TcpTls12",
                              Protocol::Tcp,
                              {"--tcp-priority", "NORMAL:-VERS-ALL:+VERS-TLS1.2"},
                              "TLS handshake: Error in the certificate."}),
    [](const auto& test) { return std::string(test.param.name); });

// What fetches give where /etc/hosts names two.test first ::1, then 127.0.0.1, and nothing
// else: one line per fetch, then the fetch's own events.
std::string fetched_in_private_etc(const std::vector<ConnectionTarget>& targets) {
  // The first lambda writes hosts, host.conf and nsswitch.conf into the private /etc; the second
  // runs the fetches there. With multi on, the resolver returns both addresses for the name.
  return test_support::in_private_etc(
      [] {
        test_support::write_etc_file("/etc/hosts", "::1 two.test\n127.0.0.1 two.test\n");
        test_support::write_etc_file("/etc/host.conf", "multi on\n");
        test_support::write_etc_file("/etc/nsswitch.conf", "hosts: files\n");
      },
      [&targets] {
        const test_support::LogCapture events;
        std::string out;
        for (const auto& target : targets) {
          const auto fetched = fetch(target);
          // One line per target: the thumbprint on success, otherwise the error message.
          out += (fetched ? "fetched " + fetched->thumbprint : fetched.error().message()) + "\n";
        }
        for (const auto& line : fetch_ca_events(events))
          out += line + "\n";
        return out;
      });
}

// The prefix of the DEBUG event logged for each refused address; callers append the bracketed or
// plain address and the port.
constexpr std::string_view kNextAddress =
    "DEBUG velkor_provisioning::platform::fetch_ca: certificate fetch: trying the next address "
    "error=Connection refused (os error 111) remote=";

TEST(FetchCaTcp, TriesEveryAddressInTurnWithOneEventPerRefusal) {
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key, "127.0.0.1");
  const auto port = adapter.tcp_port();
  // ::1 comes first and is refused, because the adapter listens only on 127.0.0.1. That gives one
  // event, then the fetch succeeds on the second address.
  EXPECT_EQ(
      fetched_in_private_etc({connection_target(Protocol::Tcp, "two.test", port, "adapter.test")}),
      fmt::format("fetched {}\n{}[::1]:{}\n", test_support::openssl_fingerprint(pki.ca),
                  kNextAddress, port));
}

TEST(FetchCaTcp, EveryAddressRefusingIsConnectWithTheLastError) {
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  const test_support::ClosedPort closed;
  const auto port = closed.port();
  const auto endpoint = fmt::format("two.test:{}", port);
  // Both addresses refuse, giving two events. The reported error keeps only the last refusal and
  // names the endpoint by host name, not by address.
  EXPECT_EQ(fetched_in_private_etc({connection_target(Protocol::Tcp, "two.test", port)}),
            fmt::format("{}\n{}[::1]:{}\n{}127.0.0.1:{}\n",
                        unreachable(endpoint, "connect to " + endpoint +
                                                  ": Connection refused (os error 111)"),
                        kNextAddress, port, kNextAddress, port));
}

TEST(FetchCaResolve, NameThatDoesNotResolveFailsOnBothRoads) {
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  const std::string out =
      fetched_in_private_etc({connection_target(Protocol::Quic, "none.test", 1),
                              connection_target(Protocol::Tcp, "none.test", 1)});
  // The resolver's text after the colon is not fixed, so only the prefix is checked: once at the
  // start and once after a newline, covering both roads.
  const std::string line = unreachable("none.test:1", "resolve none.test:1: ");
  EXPECT_TRUE(out.starts_with(line)) << out;
  EXPECT_NE(out.find("\n" + line), std::string::npos) << out;
}

// The one test here that waits for time to pass: the road's own limit of a read is the kernel's
// receive time-out on the socket (10 s), which no clock of the test's can move.
TEST(FetchCaTcp, AdapterThatNeverAnswersEndsByTheReadTimeLimit) {
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key, "127.0.0.1", {"--silent"});
  const auto port = adapter.tcp_port();
  // The whole fetch's limit is lengthened so that the road's own limit of each read ends it.
  const auto fetched = test_support::run(
      fetch_ca_within(connection_target(Protocol::Tcp, "127.0.0.1", port), kHangGuard));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message(),
            unreachable(fmt::format("127.0.0.1:{}", port),
                        "TLS handshake: Resource temporarily unavailable (os error 11)"));
}

TEST(FetchCaTcp, AdapterThatClosesDuringTheHandshakeIsAnEndOfFile) {
  const auto& pki = Pki::get();
  // Accepts the connection, says nothing and closes it.
  Adapter adapter(pki.chain, pki.key, "127.0.0.1", {"--silent", "--timeout", "0.2"});
  // fetch_ca_tcp is called directly and synchronously, so the error kind is fetch_ca::Error rather
  // than ProvisioningError.
  const auto fetched =
      fetch_ca::fetch_ca_tcp(connection_target(Protocol::Tcp, "127.0.0.1", adapter.tcp_port()));
  ASSERT_FALSE(fetched.has_value());
  const auto* handshake = std::get_if<fetch_ca::Error::Handshake>(&fetched.error().kind());
  ASSERT_NE(handshake, nullptr) << fetched.error().debug();
  EXPECT_EQ(handshake->error.kind(), support::os::ErrorKind::UnexpectedEof)
      << fetched.error().debug();
}

TEST(FetchCaQuic, AdapterThatNeverAnswersEndsByTheTimeLimitAndReleasesTheEndpoint) {
  auto runtime = support::runtime::Runtime::create().value();
  test_support::SilentAdapter adapter(runtime.context());
  const auto port = adapter.quic_port();
  const auto target = connection_target(Protocol::Quic, "127.0.0.1", port);
  // This count is the baseline for the last check, so every descriptor the fetch opens must be
  // closed again by then.
  const std::size_t before = test_support::open_descriptors_after_warm_up(runtime.context());
  // The limit passes once the client's first datagram has reached the adapter.
  auto clock =
      std::make_shared<test_support::EventClock>([&adapter] { return adapter.datagram_arrived(); });
  // Only the limit ends the fetch's handshake: the guard turns a limit that never passes into a
  // failure.
  const auto guarded = runtime.block_on(support::runtime::with_timeout(
      kHangGuard, fetch_ca_within(target, kNetworkTimeLimit, std::move(clock))));
  // An empty outer result means with_timeout's guard ended the wait, not the fetch's own limit.
  ASSERT_TRUE(guarded.has_value()) << "the limit never passed";
  const auto& fetched = *guarded;
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message(),
            unreachable(fmt::format("127.0.0.1:{}", port),
                        "certificate fetch timed out after 15s - no response from this address"));
  // An equal count shows the timed-out QUIC fetch released its endpoint's socket.
  EXPECT_EQ(test_support::open_descriptors(), before);
}

// A TLS client whose complete I/O calls move the given bytes; the handshake completes with the
// call numbered `completing`.
struct ScriptedClient final : fetch_ca::HandshakeClient {
  ScriptedClient(std::vector<fetch_ca::IoCounts> scripted, std::size_t completing_call)
      : moves(std::move(scripted)), completing(completing_call) {}

  // The handshake lasts until calls reaches completing, so completing decides how many complete_io
  // calls count as mid-handshake.
  bool is_handshaking() const override { return calls < completing; }
  std::expected<fetch_ca::IoCounts, support::os::IoError> complete_io() override {
    // at() throws if complete_handshake asks for more calls than were scripted.
    return moves.at(calls++);
  }

  std::vector<fetch_ca::IoCounts> moves;
  std::size_t completing;
  std::size_t calls = 0;
};

TEST(FetchCaTcp, CallThatMovesNothingMidHandshakeIsAClosedConnection) {
  // The second scripted call moves zero bytes both ways while completing is still 3.
  // complete_handshake must stop after two calls with UnexpectedEof, never using the third entry.
  ScriptedClient stalled{{{517, 0}, {0, 0}, {90, 64}}, 3};
  const auto failed = fetch_ca::complete_handshake(stalled);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(stalled.calls, 2u);
  EXPECT_EQ(failed.error().kind(), support::os::ErrorKind::UnexpectedEof);
  EXPECT_EQ(failed.error().message(), "connection closed during the TLS handshake");

  // The same zero-byte call with completing at 2 leaves is_handshaking false afterwards, so it
  // ends the handshake successfully instead of failing.
  ScriptedClient completed{{{517, 0}, {0, 0}}, 2};
  EXPECT_TRUE(fetch_ca::complete_handshake(completed).has_value());
}

// openssl prints fingerprints as upper-case hex pairs joined by colons. This strips the colons and
// lowercases the digits, so the pin is given in a different form from the thumbprint.
std::string digits_of(std::string thumbprint) {
  std::string out;
  for (char c : thumbprint)
    if (c != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

TEST(PinVerifiedCa, PinsTheAdaptersCaOnlyWhenItsThumbprintMatches) {
  const auto& pki = Pki::get();
  Adapter adapter(pki.chain, pki.key, "127.0.0.1");
  const Platform platform;
  const auto target =
      connection_target(Protocol::Quic, "127.0.0.1", adapter.quic_port(), "adapter.test");

  const auto pinned = test_support::run(
      pin_verified_ca(platform, target, digits_of(test_support::openssl_fingerprint(pki.ca))));
  ASSERT_TRUE(pinned.has_value()) << pinned.error().message();
  // On a match the pin yields the CA's PEM, parsed as CaPem, together with the fetch result.
  EXPECT_EQ(pinned->first,
            velkor_config::tls::CaPem::from_str(test_support::read_file(pki.ca)).value());
  EXPECT_TRUE(pinned->second.name_valid);

  const auto other = test_support::run(
      pin_verified_ca(platform, target, test_support::openssl_fingerprint(pki.other_ca)));
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().is<E::ThumbprintMismatch>()) << other.error().debug();

  const test_support::ClosedPort closed;
  const auto nowhere = connection_target(Protocol::Tcp, "127.0.0.1", closed.port());
  // Nothing listens on the port, so the fetch fails first and AdapterUnreachable comes back before
  // "00" is ever compared.
  const auto unreached = test_support::run(pin_verified_ca(platform, nowhere, "00"));
  ASSERT_FALSE(unreached.has_value());
  EXPECT_TRUE(unreached.error().is<E::AdapterUnreachable>()) << unreached.error().debug();
}

}  // namespace
}  // namespace velkor_provisioning::platform
