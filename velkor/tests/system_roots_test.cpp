/*
 * Checks how system_roots gathers trust anchors from fixed file locations, with each case run
 * inside a private /etc that a setup callback fills in. system_roots_with turns the outcome into
 * text, either an anchor count or the error message, followed by each event the native loader
 * logs, so every test compares whole outcomes as strings. The fixture skips its tests when a
 * private /etc is unavailable and loads the test CA and the other CA as PEM text for writing into
 * bundles. The last test shows that TLS setup fails with the same message for both transports when
 * no CA is configured and no system roots exist.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/pki.hpp"
#include "test_support/private_etc.hpp"
#include "velkor/tls.hpp"
#include "velkor/transport/quic/connection.hpp"
#include "velkor/transport/tcp/connection.hpp"

namespace velkor::tls {
namespace {

using test_support::in_private_etc;
using test_support::write_etc_file;

// system_roots there: "anchors N" or "error TEXT", then one line per event of the loader.
std::string system_roots_with(const std::function<void()>& setup) {
  // The LogCapture is created before system_roots runs, so it sees every event the loader emits.
  return in_private_etc(setup, [] {
    test_support::LogCapture log;
    const auto roots = system_roots();
    std::string out = roots ? fmt::format("anchors {}\n", roots->size())
                            : "error " + roots.error().message() + "\n";
    // Only events from the velkor::tls::native target are added, each as its level name followed
    // by its message.
    for (const auto& event : log.events("velkor::tls::native")) {
      out += fmt::format("{} {}\n", support::log::name(event.level), event.message);
    }
    return out;
  });
}

class TlsSystemRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  }

  // Both PEM texts are read for each test instance, after SetUp has had the chance to skip.
  const std::string ca = test_support::read_file(test_support::Pki::get().ca);
  const std::string other = test_support::read_file(test_support::Pki::get().other_ca);
};

// With an empty /etc there is no source at all, so the result is the error and nothing is logged.
TEST_F(TlsSystemRoots, NoSourcesIsNoSystemRoots) {
  EXPECT_EQ(system_roots_with([] {}),
            "error no usable certificates in the system trust store; to trust a specific CA "
            "instead, set `[transport] ca_pem`, for example with `marlisk provision --address "
            "<Quarn host> --ca-pem-path <file>`\n");
}

TEST_F(TlsSystemRoots, OnlyTheFirstBundleFileIsReadButEveryDirectory) {
  // cert.pem alone is used.
  EXPECT_EQ(system_roots_with([&] { write_etc_file("/etc/ssl/cert.pem", ca + other); }),
            "anchors 2\n");
  // Of the bundle files, only the first present one; of the directory, only hashed names.
  EXPECT_EQ(system_roots_with([&] {
              // Anchors come to 1 from ca-certificates.crt, 1 from 0a1b2c3d.0 and 2 from
              // 0a1b2c3d.1, giving 4. cert.pem is ignored because an earlier bundle exists, and
              // other.pem has no hashed name.
              write_etc_file("/etc/ssl/certs/ca-certificates.crt", ca);
              write_etc_file("/etc/ssl/cert.pem", ca + other + ca);
              write_etc_file("/etc/ssl/certs/0a1b2c3d.0", other);
              write_etc_file("/etc/ssl/certs/other.pem", other);
              write_etc_file("/etc/pki/tls/certs/0a1b2c3d.1", ca + other);
            }),
            "anchors 4\n");
  // A bundle earlier in the list wins over cert.pem even under /etc/pki.
  EXPECT_EQ(system_roots_with([&] {
              // cacert.pem holds one certificate and cert.pem holds two, so a result of 1 shows
              // that only cacert.pem was read.
              write_etc_file("/etc/pki/tls/cacert.pem", other);
              write_etc_file("/etc/ssl/cert.pem", ca + other);
            }),
            "anchors 1\n");
}

TEST_F(TlsSystemRoots, UnreadableSourcesAreSkippedWithOneWarningEach) {
  // A directory placed where a bundle file is expected is skipped with a warning, which leaves no
  // anchors.
  EXPECT_EQ(system_roots_with(
                [] { std::filesystem::create_directories("/etc/ssl/certs/ca-certificates.crt"); }),
            "error no usable certificates in the system trust store; to trust a specific CA "
            "instead, set `[transport] ca_pem`, for example with `marlisk provision --address "
            "<Quarn host> --ca-pem-path <file>`\n"
            "WARN skipping an unreadable system root certificate: could not load certificates "
            "from /etc/ssl/certs/ca-certificates.crt: Is a directory (os error 21)\n");

  // A PEM block whose body is not valid base64 makes this part of cert.pem unreadable.
  const std::string broken = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  const std::string result = system_roots_with([&] {
    write_etc_file("/etc/ssl/cert.pem", broken + ca);
    std::filesystem::create_directories("/etc/ssl/certs");
    // A hashed name that points nowhere fails with "No such file or directory" and produces its
    // own warning.
    std::filesystem::create_symlink("/nowhere", "/etc/ssl/certs/0a1b2c3d.0");
  });
  // The count and the two warnings are checked separately, because the text of the cert.pem
  // warning after the path is not pinned down here.
  EXPECT_TRUE(result.starts_with("anchors 1\n")) << result;
  EXPECT_NE(result.find("WARN skipping an unreadable system root certificate: could not load "
                        "certificates from /etc/ssl/cert.pem: "),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("WARN skipping an unreadable system root certificate: could not load "
                        "certificates from /etc/ssl/certs/0a1b2c3d.0: No such file or directory "
                        "(os error 2)\n"),
            std::string::npos)
      << result;
}

TEST_F(TlsSystemRoots, QuicAndTcpTransportsWithoutCaFailInTheirTlsSetup) {
  using namespace std::chrono_literals;
  const std::string result = in_private_etc(
      [] {},
      [] {
        // Neither transport sets a CA, so both have to fall back to the system roots, which the
        // empty private /etc does not provide.
        const velkor_config::QuicTransport quic{
            {"127.0.0.1", 1}, std::nullopt, std::nullopt, 60s, 15s, 10s, 5s};
        const velkor_config::TcpTransport tcp{
            {"127.0.0.1", 1}, std::nullopt, std::nullopt, 10s, 5s};
        auto settings = transport::quic::connection::client_settings(quic);
        auto setup = transport::tcp::connection::TlsSetup::from_transport(tcp);
        return (settings ? std::string("settings made") : settings.error().message()) + "\n" +
               (setup ? std::string("setup made") : setup.error().message()) + "\n";
      });
  const std::string text =
      "TLS setup failed: no usable certificates in the system trust store; to trust a specific "
      "CA instead, set `[transport] ca_pem`, for example with `marlisk provision --address "
      "<Quarn host> --ca-pem-path <file>`\n";
  // Both transports must fail with the same text, each on its own line.
  EXPECT_EQ(result, text + text);
}

}  // namespace
}  // namespace velkor::tls
