/*
 * Turns the QUIC client's error variants into text, each method running std::visit over kind()
 * with one lambda per alternative. message() gives a sentence for logs and users, and debug()
 * gives a form that names the variant and quotes its strings. Connect-attempt errors cover name
 * resolution, a resolution with no addresses, the connect and the handshake. Endpoint errors cover
 * bind, crypto setup, TLS setup, connect, streams, stream I/O and the probe auth handshake.
 */
#include "velkor/transport/quic/error.hpp"

#include "support/overloaded.hpp"
#include "support/text.hpp"

namespace velkor::transport::quic {
namespace connection {

std::string ConnectAttemptError::message() const {
  return std::visit(
      support::Overloaded{
          [](const Resolve& e) {
            // The target is printed as given, unquoted, ahead of the inner error's message.
            return fmt::format("resolve {}: {}", e.target, e.error.message());
          },
          [](const NoAddresses& e) { return fmt::format("{} resolved to no addresses", e.target); },
          [](const Connect& e) { return fmt::format("QUIC connect: {}", e.error.message()); },
          [](const Handshake& e) { return fmt::format("QUIC handshake: {}", e.error.message()); },
      },
      kind());
}

std::string ConnectAttemptError::debug() const {
  return std::visit(
      support::Overloaded{
          [](const Resolve& e) {
            // Doubled braces are fmt's escape for a literal brace, so this prints Resolve {
            // target: "...", error: ... }. The target goes through support::text::quoted, so an
            // empty target or one with spaces stays visible.
            return fmt::format("Resolve {{ target: {}, error: {} }}",
                               support::text::quoted(e.target), e.error.debug());
          },
          [](const NoAddresses& e) {
            return fmt::format("NoAddresses {{ target: {} }}", support::text::quoted(e.target));
          },
          [](const Connect& e) {
            // Connect and Handshake show only the inner error's message, quoted, not its debug
            // form.
            return fmt::format("Connect({})", support::text::quoted(e.error.message()));
          },
          [](const Handshake& e) {
            return fmt::format("Handshake({})", support::text::quoted(e.error.message()));
          },
      },
      kind());
}

}  // namespace connection

namespace error {

// A Connect error adds no prefix of its own, because ConnectAttemptError::message above already
// opens with "resolve", "QUIC connect:", "QUIC handshake:" or the target.
std::string Error::message() const {
  return std::visit(
      support::Overloaded{
          [](const Bind& e) {
            return fmt::format("QUIC endpoint bind failed: {}", e.error.message());
          },
          [](const Crypto& e) {
            return fmt::format("QUIC crypto configuration invalid: {}", e.error.message());
          },
          [](const Tls& e) { return fmt::format("TLS setup failed: {}", e.error.message()); },
          [](const Connect& e) { return e.error.message(); },
          [](const Stream& e) {
            return fmt::format("failed to open or accept a QUIC stream: {}", e.error.message());
          },
          [](const Io& e) { return fmt::format("stream I/O error: {}", e.error.message()); },
          [](const AuthHandshake&) { return std::string("QUIC probe auth handshake failed"); },
      },
      kind());
}

std::string Error::debug() const {
  return std::visit(
      support::Overloaded{
          [](const Bind& e) { return fmt::format("Bind({})", e.error.debug()); },
          [](const Crypto& e) {
            // Crypto and Stream quote the inner message, while Bind, Tls, Connect and Io nest the
            // inner error's own debug form.
            return fmt::format("Crypto({})", support::text::quoted(e.error.message()));
          },
          [](const Tls& e) { return fmt::format("Tls({})", e.error.debug()); },
          [](const Connect& e) { return fmt::format("Connect({})", e.error.debug()); },
          [](const Stream& e) {
            return fmt::format("Stream({})", support::text::quoted(e.error.message()));
          },
          [](const Io& e) { return fmt::format("Io({})", e.error.debug()); },
          [](const AuthHandshake&) { return std::string("AuthHandshake"); },
      },
      kind());
}

}  // namespace error
}  // namespace velkor::transport::quic
