// A stand-in for the probe adapter on loopback: serves QUIC and TCP+TLS with a given certificate
// chain and records what each client did. See README.md beside this folder's CMakeLists.txt.

#include <fmt/format.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "net.hpp"
#include "options.hpp"
#include "poll_set.hpp"
#include "quic_server.hpp"
#include "record.hpp"
#include "tcp_server.hpp"
#include "tls.hpp"

namespace {

using namespace adapter;

// Writes the message to standard error and returns 1, the status for a failure while running. main
// returns 2 for a bad command line.
int fail(const std::string& message) {
  fmt::print(stderr, "test_adapter: {}\n", message);
  return 1;
}

// SIGTERM and SIGINT arrive as a readable descriptor, so the loop ends them like any event.
std::expected<UniqueFd, std::string> stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // The signals are blocked before signalfd is made. Otherwise their default action would end the
  // process instead of making the descriptor readable.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    return std::unexpected(system_error_text("sigprocmask"));
  }
  UniqueFd fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd) return std::unexpected(system_error_text("signalfd"));
  return fd;
}

// True when standard input has reached its end.
bool stdin_ended() {
  std::array<char, 4096> buffer;
  const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
  // Any bytes read are thrown away. End of input, or a hard read error, counts as ended. EINTR and
  // EAGAIN give no verdict, so the loop keeps going.
  return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
}

// The steps run in order. Signals are set up first, then the record file, the credentials and both
// priority strings. Only then are sockets opened, so a bad argument is reported before any port is
// taken.
int run(const Options& options) {
  // A client that vanishes mid-write must not kill the adapter.
  ::signal(SIGPIPE, SIG_IGN);
  auto signals = stop_signals();
  if (!signals) return fail(signals.error());

  auto records = RecordFile::open(options.record_path);
  if (!records) return fail(records.error());
  auto credentials = ServerCredentials::load(options.chain_path, options.key_path);
  if (!credentials) return fail(credentials.error());
  // policy points into credentials. credentials is declared earlier in run, so it outlives the
  // servers built from policy.
  const TlsPolicy policy{&*credentials, options.alpn, options.client_certificate};
  // Each priority string is checked with its option name, so an error names the flag that caused
  // it.
  for (const auto& [priority, name] : {std::pair{&options.quic_priority, "--quic-priority"},
                                       std::pair{&options.tcp_priority, "--tcp-priority"}}) {
    if (auto checked = check_priority(*priority); !checked) {
      return fail(fmt::format("{}: {}", name, checked.error()));
    }
  }

  auto quic_address = parse_address(options.listen, options.quic_port);
  if (!quic_address) return fail(quic_address.error());
  auto tcp_address = parse_address(options.listen, options.tcp_port);
  if (!tcp_address) return fail(tcp_address.error());

  auto quic = QuicServer::open(*quic_address,
                               QuicSettings{policy, options.quic_priority, options.timeout,
                                            options.max_ack_delay, options.silent, options.verbose},
                               *records);
  if (!quic) return fail(fmt::format("QUIC: {}", quic.error()));
  auto tcp = TcpServer::open(
      *tcp_address,
      TcpSettings{policy, options.tcp_priority, options.timeout, options.silent, options.verbose},
      *records);
  if (!tcp) return fail(fmt::format("TCP: {}", tcp.error()));

  // This single JSON line is what a caller reads to learn the ports, which matter when port 0 was
  // asked for. When stdout is a pipe it is block-buffered, so the flush keeps the reader from
  // waiting.
  fmt::print("{{\"quic_port\":{},\"tcp_port\":{}}}\n", (*quic)->port(), (*tcp)->port());
  std::fflush(stdout);

  // The poll set is rebuilt each round, because connections and their deadlines change between
  // rounds.
  for (;;) {
    PollSet set;
    const std::size_t signal_slot = set.watch(signals->get(), POLLIN);
    // With the option off, the slot still exists but holds -1. ppoll ignores negative descriptors,
    // so ready() reports 0 for it.
    const std::size_t stdin_slot = set.watch(options.exit_on_stdin_eof ? STDIN_FILENO : -1, POLLIN);
    (*quic)->add_to(set);
    (*tcp)->add_to(set);
    if (!set.wait()) return fail(system_error_text("ppoll"));
    // A stop signal ends the loop before any socket is handled. The signalfd is never read,
    // because the process is about to exit.
    if (set.ready(signal_slot) != 0) break;
    // Readable input may be data rather than the end. stdin_ended consumes it, and only a real end
    // stops the loop.
    if (set.ready(stdin_slot) != 0 && stdin_ended()) break;
    // One timestamp serves both servers in a round, so they see the same time.
    const auto now = Clock::now();
    (*quic)->handle(set, now);
    (*tcp)->handle(set, now);
  }
  (*quic)->shutdown();
  (*tcp)->shutdown();
  // 0 means a stop by signal or by end of input, after both servers were shut down.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is skipped, because parse_options expects only the arguments after the program name.
  auto options = parse_options(std::span<const char* const>(argv + 1, argv + argc));
  if (!options) {
    fmt::print(stderr, "test_adapter: {}\n\n{}", options.error(), usage());
    // Status 2 marks a usage error, and the usage text follows the message.
    return 2;
  }
  if (options->help) {
    fmt::print("{}", usage());
    return 0;
  }
  return run(*options);
}
