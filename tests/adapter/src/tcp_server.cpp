/*
 * Runs the TCP side: a listening socket and, for each accepted connection, a non-blocking GnuTLS
 * server session advanced whenever poll reports its socket ready. A connection goes from Handshake
 * to Established, or stays Silent when the adapter answers nothing, and ends through finish, which
 * writes its record, releases the session, closes the socket and marks it for erasure at the end
 * of handle. add_to rebuilds the poll slots and wake-ups every round from each connection's wanted
 * events and its deadline, which is fixed at accept time.
 */
#include "tcp_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace adapter {

// Lives on the heap behind a unique_ptr, so the record and policy pointers in context stay valid
// when connections_ grows.
struct TcpServer::Connection {
  enum class Phase { Silent, Handshake, Established };

  UniqueFd fd;
  ConnectionRecord record;
  SessionContext context;
  Session session;
  Phase phase = Phase::Handshake;
  // The poll events GnuTLS last asked for, registered by the next add_to.
  short wanted = POLLIN;
  Clock::time_point deadline;
  // Index of this socket in the current round's poll set; meaningless for a connection accepted
  // after that set was built.
  std::size_t slot = 0;
  bool finished = false;
};

TcpServer::TcpServer(UniqueFd listener, std::uint16_t port, TcpSettings settings,
                     RecordFile& records)
    : listener_(std::move(listener)),
      port_(port),
      settings_(std::move(settings)),
      records_(&records) {}

TcpServer::~TcpServer() = default;

std::expected<std::unique_ptr<TcpServer>, std::string> TcpServer::open(const SocketAddress& address,
                                                                       TcpSettings settings,
                                                                       RecordFile& records) {
  auto listener = open_bound_socket(address, SOCK_STREAM);
  if (!listener) return std::unexpected(listener.error());
  auto bound = local_address(listener->get());
  if (!bound) return std::unexpected(bound.error());
  return std::unique_ptr<TcpServer>(
      new TcpServer(std::move(*listener), bound->port(), std::move(settings), records));
}

void TcpServer::add_to(PollSet& set) {
  listener_slot_ = set.watch(listener_.get(), POLLIN);
  for (auto& connection : connections_) {
    // Slots change every round, since the set is rebuilt and finished connections are gone.
    connection->slot = set.watch(connection->fd.get(), connection->wanted);
    set.wake_by(connection->deadline);
  }
}

void TcpServer::handle(const PollSet& set, Clock::time_point now) {
  // Connections accepted in this round have no slot yet; they are advanced once right away.
  const std::size_t watched = connections_.size();
  for (std::size_t i = 0; i < watched; ++i) {
    Connection& connection = *connections_[i];
    // Any returned event, hangups and errors included, advances the connection, so the read inside
    // it reports the failure.
    if (set.ready(connection.slot) != 0) advance(connection);
    // A connection that advance has just finished is not finished a second time.
    if (!connection.finished && now >= connection.deadline) finish(connection, "timeout");
  }
  if (set.ready(listener_slot_) & POLLIN) accept_all(now);
  std::erase_if(connections_, [](const auto& connection) { return connection->finished; });
}

void TcpServer::shutdown() {
  for (auto& connection : connections_) {
    if (!connection->finished) finish(*connection, "shutdown");
  }
  connections_.clear();
}

void TcpServer::accept_all(Clock::time_point now) {
  for (;;) {
    SocketAddress remote;
    remote.length = sizeof remote.storage;
    UniqueFd fd(
        ::accept4(listener_.get(), remote.get(), &remote.length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && settings_.verbose) {
        fmt::print(stderr, "test_adapter: tcp: {}\n", system_error_text("accept"));
      }
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    connection->record.transport = "tcp";
    connection->record.remote = remote.text();
    // The limit runs from accept over handshake and established phase alike; activity does not
    // extend it.
    connection->deadline = now + settings_.time_limit;
    if (settings_.verbose) {
      fmt::print(stderr, "test_adapter: tcp: accepted {}\n", connection->record.remote);
    }
    if (settings_.silent) {
      connection->phase = Connection::Phase::Silent;
    } else {
      // Set only for TLS connections, so silent records omit the count; advance_established adds
      // to it without checking it is set.
      connection->record.bytes_received = 0;
      connection->context.record = &connection->record;
      connection->context.policy = &settings_.policy;
      auto session = make_server_session(settings_.policy, connection->context, SessionKind::Tcp,
                                         settings_.priority);
      if (!session) {
        connection->record.error = session.error();
        // The record is written at once and continue skips storing the connection.
        finish(*connection, "adapter_close");
        continue;
      }
      connection->session = std::move(*session);
      // GnuTLS reads and writes the socket itself through this descriptor.
      gnutls_transport_set_int(connection->session.get(), connection->fd.get());
      // Advanced once now, because this connection has no slot in the round's poll set.
      advance(*connection);
    }
    connections_.push_back(std::move(connection));
  }
}

void TcpServer::advance(Connection& connection) {
  switch (connection.phase) {
    case Connection::Phase::Silent:
      discard_input(connection);
      return;
    case Connection::Phase::Handshake:
      advance_handshake(connection);
      return;
    case Connection::Phase::Established:
      advance_established(connection);
      return;
  }
}

void TcpServer::advance_handshake(Connection& connection) {
  gnutls_session_t session = connection.session.get();
  for (;;) {
    const int rv = gnutls_handshake(session);
    if (rv == 0) break;
    if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) {
      // Direction 0 means GnuTLS was blocked reading, otherwise writing, for example a flight only
      // partly sent.
      connection.wanted = gnutls_record_get_direction(session) == 0 ? POLLIN : POLLOUT;
      return;
    }
    // Non-fatal results, such as a warning alert, let the handshake go on.
    if (!gnutls_error_is_fatal(rv)) continue;

    connection.record.error = gnutls_strerror(rv);
    if (rv == GNUTLS_E_FATAL_ALERT_RECEIVED) {
      connection.record.alert_received = gnutls_alert_get_name(gnutls_alert_get(session));
      finish(connection, "alert");
    } else if (rv == GNUTLS_E_PREMATURE_TERMINATION) {
      finish(connection, "eof");
    } else if (rv == GNUTLS_E_PULL_ERROR || rv == GNUTLS_E_PUSH_ERROR) {
      finish(connection, "reset");
    } else {
      // The adapter refuses (no common ALPN id, a missing client certificate, ...): tell the
      // client why, as far as the socket takes it without waiting.
      gnutls_alert_send_appropriate(session, rv);
      finish(connection, "adapter_close");
    }
    return;
  }
  connection.record.handshake_completed = true;
  record_negotiated(session, connection.record);
  connection.phase = Connection::Phase::Established;
  if (settings_.verbose) {
    fmt::print(stderr, "test_adapter: tcp: handshake with {} completed\n",
               connection.record.remote);
  }
  // Records may already be buffered after the handshake, so they are read at once rather than
  // waiting for poll.
  advance_established(connection);
}

void TcpServer::advance_established(Connection& connection) {
  gnutls_session_t session = connection.session.get();
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t rv = gnutls_record_recv(session, buffer.data(), buffer.size());
    if (rv > 0) {
      *connection.record.bytes_received += static_cast<std::uint64_t>(rv);
      continue;
    }
    if (rv == 0) {
      // Answer in kind; the client need not wait for it.
      gnutls_bye(session, GNUTLS_SHUT_WR);
      finish(connection, "close_notify");
      return;
    }
    if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED) {
      connection.wanted = POLLIN;
      return;
    }
    // GnuTLS error codes are small negative ints, so the narrowing keeps them.
    const int code = static_cast<int>(rv);
    if (!gnutls_error_is_fatal(code)) continue;
    if (code == GNUTLS_E_PREMATURE_TERMINATION) {
      finish(connection, "eof");
    } else if (code == GNUTLS_E_FATAL_ALERT_RECEIVED) {
      connection.record.alert_received = gnutls_alert_get_name(gnutls_alert_get(session));
      finish(connection, "alert");
    } else if (code == GNUTLS_E_PULL_ERROR) {
      finish(connection, "reset");
    } else {
      connection.record.error = gnutls_strerror(code);
      finish(connection, "error");
    }
    return;
  }
}

// The silent phase reads and drops everything until end of stream, a reset or an error; EAGAIN and
// EINTR return and wait for the next poll.
void TcpServer::discard_input(Connection& connection) {
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t n = ::recv(connection.fd.get(), buffer.data(), buffer.size(), 0);
    if (n > 0) continue;
    if (n == 0) {
      finish(connection, "eof");
    } else if (errno == ECONNRESET) {
      finish(connection, "reset");
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      connection.record.error = system_error_text("recv");
      finish(connection, "error");
    }
    return;
  }
}

void TcpServer::finish(Connection& connection, std::string end) {
  connection.record.end = std::move(end);
  // The record is written before anything is released, including for a connection that was never
  // stored.
  if (!records_->write(connection.record)) {
    fmt::print(stderr, "test_adapter: {}\n", system_error_text("write record"));
  }
  if (settings_.verbose) {
    fmt::print(stderr, "test_adapter: tcp: {}\n", to_json(connection.record));
  }
  // The session is released before the socket it reads and writes is closed.
  connection.session.reset();
  connection.fd = UniqueFd();
  connection.finished = true;
}

}  // namespace adapter
