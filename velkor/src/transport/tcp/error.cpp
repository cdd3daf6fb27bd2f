#include "velkor/transport/tcp/error.hpp"

#include "support/text.hpp"

namespace velkor::transport::tcp {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::string io_debug(const support::os::IoError& error) {
  return fmt::format("IoError {{ kind: {}, os: {}, text: {} }}", static_cast<int>(error.kind()),
                     error.raw_os_error().value_or(0), support::text::quoted(error.message()));
}

}  // namespace

namespace connection {

std::string DialError::message() const {
  return std::visit(
      Overloaded{
          [](const Connect& e) {
            return fmt::format("TCP dial {}: {}", e.target, e.error.message());
          },
          [](const NoDelay& e) { return fmt::format("set TCP_NODELAY: {}", e.error.message()); },
          [](const Handshake& e) { return fmt::format("TLS handshake: {}", e.error.message()); },
      },
      kind_);
}

std::string DialError::debug() const {
  return std::visit(
      Overloaded{
          [](const Connect& e) {
            return fmt::format("Connect {{ target: {}, error: {} }}",
                               support::text::quoted(e.target), io_debug(e.error));
          },
          [](const NoDelay& e) { return fmt::format("NoDelay({})", io_debug(e.error)); },
          [](const Handshake& e) { return fmt::format("Handshake({})", io_debug(e.error)); },
      },
      kind_);
}

}  // namespace connection

namespace error {

std::string Error::message() const {
  return std::visit(
      Overloaded{
          [](const Tls& e) { return fmt::format("TLS setup failed: {}", e.error.message()); },
          [](const InvalidServerName& e) {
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
      kind_);
}

std::string Error::debug() const {
  return std::visit(
      Overloaded{
          [](const Tls& e) { return fmt::format("Tls({})", e.error.debug()); },
          [](const InvalidServerName& e) {
            return fmt::format("InvalidServerName({})", support::text::quoted(e.name));
          },
          [](const SocketConfig& e) { return fmt::format("SocketConfig({})", io_debug(e.error)); },
          [](const Dial& e) { return fmt::format("Dial({})", e.error.debug()); },
          [](const Io& e) { return fmt::format("Io({})", io_debug(e.error)); },
          [](const AuthHandshake&) { return std::string("AuthHandshake"); },
      },
      kind_);
}

}  // namespace error
}  // namespace velkor::transport::tcp
