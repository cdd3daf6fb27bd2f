// N TCP+TLS handshakes with the probe's transport: TlsSetup of a Tcp transport, connect_once,
// then close_notify (as gnutls-cli sends at the end of its input) or a drop.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "options.hpp"
#include "support/runtime.hpp"
#include "velkor/transport/tcp/connection.hpp"

namespace tcp = velkor::transport::tcp::connection;

namespace {

// Unlike the QUIC driver, this rebuilds TlsSetup in every iteration, so its cost falls inside each
// handshake. It returns 1 at the first error, after printing its message.
asio::awaitable<int> run(BenchOptions options, velkor_config::TcpTransport transport) {
  for (int i = 0; i < options.count; ++i) {
    auto setup = tcp::TlsSetup::from_transport(transport);
    if (!setup) {
      std::fprintf(stderr, "%s\n", setup.error().message().c_str());
      co_return 1;
    }
    auto address = transport.address;
    // The setup is moved into connect_once, which is why it is rebuilt on the next iteration.
    auto stream = co_await tcp::connect_once(std::move(*setup), std::move(address));
    if (!stream) {
      std::fprintf(stderr, "%s\n", stream.error().message().c_str());
      co_return 1;
    }
    // The result of close_notify is discarded. Without --close the stream just goes out of scope.
    if (options.close) (void)co_await stream->close_notify();
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const auto options = BenchOptions::parse(argc, argv);
  std::ifstream in(options.ca);
  std::stringstream pem;
  pem << in.rdbuf();
  auto ca = velkor_config::tls::CaPem::from_str(pem.str());
  if (!ca) return 1;
  // The two durations fill TcpTransport's remaining fields in declaration order.
  velkor_config::TcpTransport transport{
      {options.host, static_cast<std::uint16_t>(options.port)}, options.name, *ca, 10s, 5s};
  auto runtime = support::runtime::Runtime::create();
  return runtime->block_on(run(options, std::move(transport)));
}
