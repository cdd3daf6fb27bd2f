/*
 * Formats the TCP transport's errors as text in two forms, each through std::visit over kind():
 * message() gives a readable sentence and debug() names the variant. Dial errors cover the connect
 * with its target, setting TCP_NODELAY and the TLS handshake. The module's Error adds TLS setup,
 * an invalid server name, socket configuration, stream I/O and the probe auth handshake.
 */
#include "velkor/transport/tcp/error.hpp"

#include "support/overloaded.hpp"
#include "support/text.hpp"

namespace velkor::transport::tcp {
namespace connection {

std::string DialError::message() const {
  return std::visit(
      support::Overloaded{
          [](const Connect& e) {
            // The target is printed raw here; debug() below quotes it.
            return fmt::format("TCP dial {}: {}", e.target, e.error.message());
          },
          [](const NoDelay& e) { return fmt::format("set TCP_NODELAY: {}", e.error.message()); },
          [](const Handshake& e) { return fmt::format("TLS handshake: {}", e.error.message()); },
      },
      kind());
}

std::string DialError::debug() const {
  return std::visit(
      support::Overloaded{
          [](const Connect& e) {
            // Doubled braces print literal braces, giving Connect { target: "...", error: ... }.
            return fmt::format("Connect {{ target: {}, error: {} }}",
                               support::text::quoted(e.target), e.error.debug());
          },
          [](const NoDelay& e) { return fmt::format("NoDelay({})", e.error.debug()); },
          [](const Handshake& e) { return fmt::format("Handshake({})", e.error.debug()); },
      },
      kind());
}

}  // namespace connection

namespace error {

// A Dial error adds no prefix, because DialError::message already opens with "TCP dial", "set
// TCP_NODELAY" or "TLS handshake".
std::string Error::message() const {
  return std::visit(
      support::Overloaded{
          [](const Tls& e) { return fmt::format("TLS setup failed: {}", e.error.message()); },
          [](const InvalidServerName& e) {
            // The name is quoted so that an empty name, or one holding spaces, is still visible in
            // the sentence.
            return fmt::format("adapter server name {} is not a valid DNS name",
                               support::text::quoted(e.name));
          },
          [](const SocketConfig& e) {
            return fmt::format("failed to configure TCP socket: {}", e.error.message());
          },
          [](const Dial& e) { return e.error.message(); },
          [](const Io& e) { return fmt::format("stream I/O error: {}", e.error.message()); },
          [](const AuthHandshake&) { return std::string("TCP probe auth handshake failed"); },
      },
      kind());
}

// Every arm that holds an inner error nests that error's debug form; InvalidServerName quotes its
// raw name instead.
std::string Error::debug() const {
  return std::visit(
      support::Overloaded{
          [](const Tls& e) { return fmt::format("Tls({})", e.error.debug()); },
          [](const InvalidServerName& e) {
            return fmt::format("InvalidServerName({})", support::text::quoted(e.name));
          },
          [](const SocketConfig& e) { return fmt::format("SocketConfig({})", e.error.debug()); },
          [](const Dial& e) { return fmt::format("Dial({})", e.error.debug()); },
          [](const Io& e) { return fmt::format("Io({})", e.error.debug()); },
          [](const AuthHandshake&) { return std::string("AuthHandshake"); },
      },
      kind());
}

}  // namespace error
}  // namespace velkor::transport::tcp
