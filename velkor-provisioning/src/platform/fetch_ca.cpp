/*
 * Renders a certificate-fetch error as text in two forms, and prepares what a fetch starts from.
 * message() gives one line for people, with the endpoint and the underlying error's own message.
 * debug() gives a structured form that names the kind and its fields, with strings quoted. Both
 * visit the error's variant with one lambda per kind, so a new kind needs a case in each. sni()
 * turns a name into a TLS server name or an InvalidServerName error, and accept_any_config()
 * installs the crypto provider before making a client configuration that accepts any certificate.
 */
#include "velkor_provisioning/platform/fetch_ca.hpp"

#include "support/overloaded.hpp"
#include "support/text.hpp"

namespace velkor_provisioning::platform::fetch_ca {

std::string Error::message() const {
  return std::visit(
      support::Overloaded{
          [](const InvalidServerName& e) {
            return fmt::format("{} is not a valid TLS server name", support::text::quoted(e.name));
          },
          [](const Connect& e) {
            // The endpoint is shown bare here and quoted in debug().
            return fmt::format("connect to {}: {}", e.endpoint, e.error.message());
          },
          [](const Handshake& e) { return fmt::format("TLS handshake: {}", e.error.message()); },
          [](const Tls& e) { return e.error.message(); },
          [](const NoCertificate&) { return std::string("the server presented no certificate"); },
          [](const Resolve& e) {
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
      kind_);
}

std::string Error::debug() const {
  return std::visit(
      support::Overloaded{
          [](const InvalidServerName& e) {
            return fmt::format("InvalidServerName({})", support::text::quoted(e.name));
          },
          [](const Connect& e) {
            // Doubled braces are literal braces in fmt, giving for example Connect { endpoint:
            // "host:443", error: ... }.
            return fmt::format("Connect {{ endpoint: {}, error: {} }}",
                               support::text::quoted(e.endpoint), e.error.debug());
          },
          [](const Handshake& e) { return fmt::format("Handshake({})", e.error.debug()); },
          [](const Tls& e) {
            // Only the library error's code and text are shown, the text quoted.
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
            // The QUIC kinds show only their error's message, quoted.
            return fmt::format("QuicTlsSetup({})", support::text::quoted(e.error.message()));
          },
          [](const QuicConnect& e) {
            return fmt::format("QuicConnect({})", support::text::quoted(e.error.message()));
          },
          [](const QuicHandshake& e) {
            return fmt::format("QuicHandshake({})", support::text::quoted(e.error.message()));
          },
      },
      kind_);
}

std::expected<velkor::tls::ServerName, Error> sni(std::string_view name) {
  auto parsed = velkor::tls::ServerName::parse(name);
  // A rejected name is kept as given, so the error shows exactly what the caller passed.
  if (!parsed) return std::unexpected(Error::InvalidServerName{std::string(name)});
  return std::move(*parsed);
}

velkor::tls::ClientConfig accept_any_config() {
  // The provider is installed before the configuration is made.
  velkor::tls::install_crypto_provider();
  return velkor::tls::ClientConfig::accepting_any();
}

}  // namespace velkor_provisioning::platform::fetch_ca
