// N QUIC handshakes with the probe's transport: the settings of a Quic transport, then per
// handshake a new endpoint, connect_once, and either a drop or a close with the closing period.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "options.hpp"
#include "support/runtime.hpp"
#include "velkor/transport/quic/connection.hpp"

namespace quic = velkor::transport::quic::connection;

namespace {

// Runs options.count handshakes one after another and returns the exit status: 0 when every one
// succeeds, 1 at the first failure, after printing its message. The client settings are built once
// and shared by every handshake.
asio::awaitable<int> run(BenchOptions options, velkor_config::QuicTransport transport) {
  auto settings = quic::client_settings(transport);
  if (!settings) {
    std::fprintf(stderr, "%s\n", settings.error().message().c_str());
    co_return 1;
  }
  for (int i = 0; i < options.count; ++i) {
    // Each iteration gets a fresh endpoint, so nothing from the previous handshake carries over.
    // The default client config must be set on it before connect_once uses it.
    auto endpoint = quic::client_endpoint(co_await asio::this_coro::executor);
    endpoint->set_default_client_config(*settings);
    // Copies are needed because connect_once takes the address and name by rvalue, and the next
    // iteration needs the originals.
    auto address = transport.address;
    auto name = options.name;
    auto connection = co_await quic::connect_once(*endpoint, std::move(address), std::move(name));
    if (!connection) {
      std::fprintf(stderr, "%s\n", connection.error().message().c_str());
      co_return 1;
    }
    // With --close the iteration ends only after wait_idle, once the connection has been closed
    // with code 0 and reason "bench". Without --close, the connection and the endpoint simply go
    // out of scope at the end of the iteration.
    if (options.close) {
      connection->close(0, "bench");
      co_await endpoint->wait_idle();
    }
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const auto options = BenchOptions::parse(argc, argv);
  // An unreadable CA file gives an empty text here, and CaPem::from_str alone decides whether that
  // fails.
  std::ifstream in(options.ca);
  std::stringstream pem;
  pem << in.rdbuf();
  auto ca = velkor_config::tls::CaPem::from_str(pem.str());
  if (!ca) return 1;
  // The four durations fill QuicTransport's remaining fields in declaration order.
  velkor_config::QuicTransport transport{{options.host, static_cast<std::uint16_t>(options.port)},
                                         options.name,
                                         *ca,
                                         60s,
                                         15s,
                                         10s,
                                         5s};
  auto runtime = support::runtime::Runtime::create();
  // The coroutine's int result becomes the process exit status.
  return runtime->block_on(run(options, std::move(transport)));
}
