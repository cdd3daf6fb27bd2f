/*
 * Unit tests for the TLS layer: server-name parsing, error texts, the root store, repeated
 * installation of the crypto provider, and the ALPN list of client configs. The certificate tests
 * draw on the shared per-process PKI, and the provider test uses log capture to observe the second
 * installation.
 */
#include "velkor/tls.hpp"

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "test_support/pki.hpp"
#include "test_support/transports.hpp"
#include "velkor/tls/server_name.hpp"

namespace velkor::tls {
namespace {

TEST(TlsServerName, DnsNamesAndAddressLiterals) {
  struct Case {
    const char* text;
    bool valid;
    std::size_t ip_length;
  };
  // ip_length is the byte length of the parsed address: 4 for IPv4, 16 for IPv6 and 0 for DNS
  // names. A final dot, a leading underscore and inner hyphens are accepted; ports, brackets and
  // non-ASCII bytes are not. text() must return the input unchanged.
  const Case cases[] = {
      {"adapter.test", true, 0},     {"localhost", true, 0},   {"adapter.test.", true, 0},
      {"_svc.a-b.example", true, 0}, {"127.0.0.1", true, 4},   {"::1", true, 16},
      {"fd00::1", true, 16},         {"", false, 0},           {"bad name", false, 0},
      {"-a.example", false, 0},      {"a-.example", false, 0}, {"a..example", false, 0},
      {"1.2.3", false, 0},           {"[::1]", false, 0},      {"caf\xc3\xa9.example", false, 0},
      {"127.0.0.1:443", false, 0},
  };
  for (const auto& c : cases) {
    const auto name = ServerName::parse(c.text);
    EXPECT_EQ(name.has_value(), c.valid) << c.text;
    if (name) {
      EXPECT_EQ(name->text(), c.text);
      EXPECT_EQ(name->ip_bytes().size(), c.ip_length) << c.text;
    }
  }
  // 63 characters is the longest a single label may be, so 64 must fail.
  EXPECT_TRUE(ServerName::parse(std::string(63, 'a') + ".example").has_value());
  EXPECT_FALSE(ServerName::parse(std::string(64, 'a') + ".example").has_value());
  EXPECT_EQ(ServerName::parse("bad name").error().message(),
            R"("bad name" is not a valid DNS name or IP address)");
  const auto v4 = ServerName::parse("127.0.0.1");
  EXPECT_EQ(std::vector<std::uint8_t>(v4->ip_bytes().begin(), v4->ip_bytes().end()),
            (std::vector<std::uint8_t>{127, 0, 0, 1}));
}

TEST(TlsError, Texts) {
  EXPECT_EQ(Error(Error::NoSystemRoots{}).message(),
            "no usable certificates in the system trust store; to trust a specific CA instead, "
            "set `[transport] ca_pem`, for example with `marlisk provision --address <Quarn host> "
            "--ca-pem-path <file>`");
  RootStore store;
  // These bytes are not a certificate; the failed add must leave the store empty and keep the
  // GnuTLS error code.
  const std::uint8_t garbage[] = {0x30, 0x03, 0x01, 0x02, 0x03};
  const auto added = store.add(garbage);
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(Error(Error::Tls{added.error()}).message(),
            std::string("GnuTLS: ") + gnutls_strerror(added.error().code));
}

TEST(TlsRootStore, KeepsEveryAnchorInOrderDuplicatesIncluded) {
  const auto& pki = test_support::Pki::get();
  const auto ca = test_support::ca_pem(pki.ca).certs()[0];
  RootStore store;
  ASSERT_TRUE(store.add(ca).has_value());
  ASSERT_TRUE(store.add(ca).has_value());
  ASSERT_TRUE(store.add(test_support::ca_pem(pki.other_ca).certs()[0]).has_value());
  // Adding the same anchor twice counts twice, so the size is 3, not 2.
  EXPECT_EQ(store.size(), 3u);
}

TEST(TlsCryptoProvider, SecondInstallationKeepsTheFirstAndSaysSo) {
  test_support::LogCapture log;
  install_crypto_provider();  // installs, unless an earlier test of this process did
  // Clearing here drops whatever the first call logged, so only the second call's message is
  // counted.
  log.clear();
  install_crypto_provider();
  const auto events = log.events("velkor::tls");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, support::log::Level::Debug);
  EXPECT_NE(events[0].message.find("already installed"), std::string::npos);
}

TEST(TlsClientConfig, OffersExactlyTheProbesProtocolId) {
  const auto& pki = test_support::Pki::get();
  const auto verifying = build_client_config(test_support::ca_pem(pki.ca));
  ASSERT_TRUE(verifying.has_value());
  EXPECT_TRUE(verifying->verifies_server());
  const auto any = ClientConfig::accepting_any();
  EXPECT_FALSE(any.verifies_server());
  // Verifying or not, each config must offer exactly one ALPN protocol.
  for (const auto& config : {*verifying, any}) {
    ASSERT_EQ(config.alpn_protocols().size(), 1u);
    EXPECT_EQ(config.alpn_protocols()[0], "quarnprobe/1");
  }
}

}  // namespace
}  // namespace velkor::tls
