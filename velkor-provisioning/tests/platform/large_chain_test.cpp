// Chains beyond one TLS record (16 KB), beyond the largest certificate a web-PKI verifier reads
// (a signed part of 64 KiB), and beyond the bound of one handshake message, fetched and tested
// over both transports.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "platform/test_connection.hpp"
#include "test_support/certificates.hpp"
#include "test_support/connection_target.hpp"
#include "test_support/hang_guard.hpp"
#include "test_support/peer.hpp"
#include "test_support/run.hpp"

namespace velkor_provisioning::platform {
namespace {

using test_support::Adapter;
using test_support::OpensslServer;
using velkor_config::Protocol;
using E = ProvisioningError;

// A CA and a leaf for adapter.test and 127.0.0.1 carrying `padding` more DNS names, about 30
// bytes each: 700 give a 20 KB chain, 3,500 a 100 KB one, 7,000 one of 190 KB.
struct LargeChain {
  test_support::Certificate ca;
  test_support::Certificate leaf;
  std::filesystem::path chain;
};

LargeChain large_chain(test_support::Certificates& certificates, int padding) {
  std::string names = "subjectAltName=DNS:adapter.test,IP:127.0.0.1";
  for (int i = 0; i < padding; ++i)
    names += fmt::format(",DNS:host{:05}.padding.example", i);
  LargeChain made;
  made.ca = certificates.self_signed("Large Chain CA", {"basicConstraints=critical,CA:TRUE"});
  made.leaf = certificates.issued("adapter.test", made.ca, {names});
  made.chain = certificates.chain({made.leaf, made.ca});
  return made;
}

// The sanitised build on a busy machine may need longer than the product's 15 seconds to hand a
// chain this large back and forth; here only a hang ends a fetch or a test.
using test_support::kHangGuard;

// "thumbprint ..." of the fetched CA, or the message of the AdapterUnreachable error.
std::string fetched(const ConnectionTarget& target) {
  auto result = test_support::run(fetch_ca_within(target, kHangGuard));
  if (result) return "thumbprint " + result->thumbprint;
  const auto* unreachable = std::get_if<E::AdapterUnreachable>(&result.error().kind());
  return unreachable != nullptr ? unreachable->message : result.error().debug();
}

// "passed", or the message of the AdapterUnreachable error.
std::string tested(const ConnectionTarget& target) {
  auto result = test_support::run(test_connection_within(target, kHangGuard));
  if (result) return "passed";
  const auto* unreachable = std::get_if<E::AdapterUnreachable>(&result.error().kind());
  return unreachable != nullptr ? unreachable->message : result.error().debug();
}

constexpr std::string_view kTooLarge =
    "The handshake data size is too large: the limit is 131072 bytes per handshake message";

struct ChainCase {
  const char* name;
  Protocol protocol;
  bool openssl;  // served by openssl s_server instead of the test adapter (TCP only)
  int padding;
  const char* refused_as;  // the message's start when the chain is beyond the bound, else null
  // Whether the connection test, like the probe, refuses the leaf the fetch took.
  bool leaf_too_large = false;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

class LargeChainCase : public ::testing::TestWithParam<ChainCase> {};

TEST_P(LargeChainCase, IsFetchedWithinTheBoundAndTestedAsTheProbeWould) {
  const auto& c = GetParam();
  test_support::Certificates certificates;
  const auto made = large_chain(certificates, c.padding);
  ASSERT_GT(made.leaf.der.size(), 16u * 1024);

  std::optional<Adapter> adapter;
  std::optional<OpensslServer> openssl;
  std::uint16_t port = 0;
  if (c.openssl) {
    openssl.emplace(made.leaf.pem, made.leaf.key,
                    std::vector<std::string>{"-cert_chain", made.ca.pem.string()});
    port = openssl->port();
  } else {
    adapter.emplace(made.chain, made.leaf.key);
    port = c.protocol == Protocol::Tcp ? adapter->tcp_port() : adapter->quic_port();
  }
  // The fetch trusts nothing; the test trusts the chain's CA.
  const auto target =
      test_support::connection_target(c.protocol, "127.0.0.1", port, "adapter.test", made.ca.pem);

  if (c.refused_as == nullptr) {
    EXPECT_EQ(fetched(target), "thumbprint " + test_support::openssl_fingerprint(made.ca.pem));
    if (c.leaf_too_large) {
      const std::string test = tested(target);
      EXPECT_NE(test.find("Error in the certificate verification: the adapter's certificate has "
                          "a signed part of "),
                std::string::npos)
          << test;
      EXPECT_TRUE(test.ends_with(" bytes, more than the 65535 that web-PKI verifiers read"))
          << test;
    } else {
      EXPECT_EQ(tested(target), "passed");
    }
  } else {
    const std::string refused = std::string(c.refused_as) + std::string(kTooLarge);
    EXPECT_EQ(fetched(target), refused);
    EXPECT_EQ(tested(target), refused);
  }
}

constexpr const char* kQuicRefusal =
    "QUIC handshake: the cryptographic handshake failed: error 50: ";
constexpr const char* kTcpRefusal = "TLS handshake: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, LargeChainCase,
    ::testing::Values(ChainCase{"Quic20Kb", Protocol::Quic, false, 700, nullptr},
                      ChainCase{"Tcp20Kb", Protocol::Tcp, false, 700, nullptr},
                      ChainCase{"TcpOpenssl20Kb", Protocol::Tcp, true, 700, nullptr},
                      ChainCase{"Quic100Kb", Protocol::Quic, false, 3500, nullptr, true},
                      ChainCase{"Tcp100Kb", Protocol::Tcp, false, 3500, nullptr, true},
                      ChainCase{"TcpOpenssl100Kb", Protocol::Tcp, true, 3500, nullptr, true},
                      ChainCase{"QuicBeyondTheBound", Protocol::Quic, false, 7000, kQuicRefusal},
                      ChainCase{"TcpBeyondTheBound", Protocol::Tcp, false, 7000, kTcpRefusal}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace velkor_provisioning::platform
