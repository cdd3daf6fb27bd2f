// The certificate fetch over TCP with TLS, on blocking sockets of a blocking worker thread.

#include "platform/fetch_ca/tcp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <stop_token>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "platform/fetch_ca/handshake.hpp"
#include "support/log.hpp"
#include "velkor/tls/session.hpp"
#include "velkor/transport/lookup.hpp"
#include "velkor_config/address.hpp"

namespace velkor_provisioning::platform::fetch_ca {

namespace {

using support::os::ErrorKind;
using support::os::FileDescriptor;
using support::os::IoError;

// The bound of one connection attempt and of every blocked read or write.
constexpr std::chrono::seconds kSocketTimeLimit{10};

// Waits for a non-blocking connect to finish, up to the deadline.
std::expected<void, IoError> await_connected(int fd,
                                             std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::unexpected(IoError::custom(ErrorKind::TimedOut, "connection timed out"));
    }
    pollfd waited{fd, POLLOUT, 0};
    const int ready = ::poll(&waited, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::unexpected(IoError::last());
    if (ready <= 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return std::unexpected(IoError::last());
    }
    if (error != 0) return std::unexpected(IoError::from_errno(error));
    return {};
  }
}

// Shuts the socket down when the road is abandoned: a pending connect (Linux drops it), read or
// write then returns at once. Registered only while the socket is open.
struct ShutDownOnStop {
  int fd;
  void operator()() const { ::shutdown(fd, SHUT_RDWR); }
};
using StopShutsDown = std::stop_callback<ShutDownOnStop>;

IoError abandoned() {
  return IoError::custom(ErrorKind::Interrupted, "the certificate fetch was abandoned");
}

// One connection attempt bounded by the time limit, giving a blocking socket.
std::expected<FileDescriptor, IoError> connect_within(const asio::ip::tcp::endpoint& remote,
                                                      const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kSocketTimeLimit;
  FileDescriptor socket(
      ::socket(remote.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return std::unexpected(IoError::last());
  const StopShutsDown shut_down(stop, ShutDownOnStop{socket.get()});
  // A stop that came before the callback was registered shut down a socket not yet connecting.
  if (stop.stop_requested()) return std::unexpected(abandoned());
  if (::connect(socket.get(), remote.data(), static_cast<socklen_t>(remote.size())) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(IoError::last());
    auto connected = await_connected(socket.get(), deadline);
    if (stop.stop_requested()) return std::unexpected(abandoned());
    if (!connected) return std::unexpected(std::move(connected.error()));
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(IoError::last());
  }
  return socket;
}

std::expected<void, IoError> limit_reads_and_writes(int fd) {
  const timeval limit{static_cast<time_t>(kSocketTimeLimit.count()), 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(IoError::last());
  }
  return {};
}

// The TLS session on its blocking socket, as the handshake loop drives it: one handshake call
// performs every read and write it can before it returns.
class BlockingClient final : public HandshakeClient {
 public:
  explicit BlockingClient(velkor::tls::ClientSession& session) : session_(session) {}

  bool is_handshaking() const override { return handshaking_; }

  std::expected<IoCounts, IoError> complete_io() override {
    const auto read = session_.bytes_read();
    const auto written = session_.bytes_written();
    const int rc = session_.handshake_step();
    if (rc == 0) {
      handshaking_ = false;
    } else if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
      // GnuTLS hands back control after each record of a handshake message that spans several
      // (a chain beyond 16 KB); on this blocking socket only a read or write that ran into the
      // socket's time-out is an error.
      if (session_.last_step_would_block()) return std::unexpected(session_.io_error(rc));
    } else if (gnutls_error_is_fatal(rc) != 0) {
      return std::unexpected(session_.io_error(rc));
    }
    return IoCounts{session_.bytes_read() - read, session_.bytes_written() - written};
  }

 private:
  velkor::tls::ClientSession& session_;
  bool handshaking_ = true;
};

// The close_notify alert, sent once; the adapter's own is not waited for.
void send_close_notify(velkor::tls::ClientSession& session) {
  const int rc = session.bye_step();
  if (rc < 0) {
    support::log::debug(kLogTarget, "close_notify after the certificate fetch failed",
                        {{"error", session.io_error(rc).message()}});
  }
}

}  // namespace

std::expected<FileDescriptor, std::optional<IoError>> connect_first(
    std::span<const asio::ip::tcp::endpoint> addresses, std::stop_token stop) {
  std::optional<IoError> last;
  for (const auto& remote : addresses) {
    if (stop.stop_requested()) return std::unexpected(abandoned());
    auto socket = connect_within(remote, stop);
    if (socket) return std::move(*socket);
    const velkor_config::AdapterAddress tried{remote.address().to_string(), remote.port()};
    support::log::debug(kLogTarget, "certificate fetch: trying the next address",
                        {{"error", socket.error().message()}, {"remote", tried.to_string()}});
    last = std::move(socket.error());
  }
  return std::unexpected(std::move(last));
}

std::expected<PresentedChain, Error> fetch_ca_tcp(ConnectionTarget target, std::stop_token stop) {
  auto server_name = sni(target.verified_name());
  if (!server_name) return std::unexpected(std::move(server_name.error()));
  auto session = velkor::tls::ClientSession::create(accept_any_config(), *server_name);
  if (!session) return std::unexpected(Error::Tls{std::move(session.error())});
  const std::string endpoint = target.endpoint();

  auto addresses = velkor::transport::lookup_host_blocking(target.host());
  if (!addresses) {
    return std::unexpected(Error::Resolve{endpoint, std::move(addresses.error())});
  }
  std::vector<asio::ip::tcp::endpoint> remotes;
  for (const auto& address : *addresses)
    remotes.emplace_back(address, target.port);
  auto socket = connect_first(remotes, stop);
  if (!socket) {
    if (!socket.error()) return std::unexpected(Error::NoAddress{endpoint});
    return std::unexpected(Error::Connect{endpoint, std::move(*socket.error())});
  }

  const StopShutsDown shut_down(stop, ShutDownOnStop{socket->get()});
  if (auto limited = limit_reads_and_writes(socket->get()); !limited) {
    return std::unexpected(Error::Handshake{std::move(limited.error())});
  }
  session->set_socket(socket->get());
  BlockingClient client(*session);
  if (auto done = complete_handshake(client); !done) {
    // A stop shuts the socket down, which GnuTLS reports as whatever the cut left unread.
    if (stop.stop_requested()) return std::unexpected(Error::Handshake{abandoned()});
    return std::unexpected(Error::Handshake{std::move(done.error())});
  }
  auto chain = session->peer_certificates();
  if (chain.empty()) return std::unexpected(Error::NoCertificate{});
  send_close_notify(*session);
  return PresentedChain{std::move(chain), std::move(*server_name)};
}

}  // namespace velkor_provisioning::platform::fetch_ca
