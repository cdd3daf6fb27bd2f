/*
 * Runs the QUIC side of the adapter on one UDP socket driven by a PollSet: add_to registers the
 * socket and every wake-up time, and handle reads a bounded batch of datagrams, runs each
 * connection's timer and drops connections that are gone. A datagram goes to the connection whose
 * issued id matches its destination id in the shared id map, or else to a new connection if ngtcp2
 * accepts it as a client Initial. In silent mode nothing is answered: datagrams are only counted
 * per client address, and a record is written once an address has been quiet for the idle timeout,
 * or at shutdown.
 */
#include "quic_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace adapter {

namespace {

// The length of the connection ids the adapter issues: short headers carry no length.
constexpr std::size_t kShortHeaderIdLength = 18;
// Datagrams read per round, so that timers are not starved by a flood.
constexpr int kDatagramsPerRound = 64;

}  // namespace

QuicServer::QuicServer(UniqueFd socket, QuicSettings settings, RecordFile& records)
    : socket_(std::move(socket)), settings_(std::move(settings)) {
  // The environment points at this server's own settings and id map, so the server has to stay
  // where it was built; open keeps it on the heap.
  environment_.socket = socket_.get();
  environment_.settings = &settings_;
  environment_.records = &records;
  environment_.ids = &ids_;
}

QuicServer::~QuicServer() {
  // Connections unregister their ids from `ids_` as they go.
  connections_.clear();
}

std::expected<std::unique_ptr<QuicServer>, std::string> QuicServer::open(
    const SocketAddress& address, QuicSettings settings, RecordFile& records) {
  auto socket = open_bound_socket(address, SOCK_DGRAM);
  if (!socket) return std::unexpected(socket.error());
  auto bound = local_address(socket->get());
  if (!bound) return std::unexpected(bound.error());
  std::unique_ptr<QuicServer> server(
      new QuicServer(std::move(*socket), std::move(settings), records));
  // The address the socket is actually bound to, so a request for port 0 reports the port the
  // system picked.
  server->environment_.local = *bound;
  return server;
}

void QuicServer::add_to(PollSet& set) {
  // The poll set is filled anew each round, so every deadline and idle limit must be registered
  // again here before each poll.
  slot_ = set.watch(socket_.get(), POLLIN);
  for (const auto& connection : connections_)
    set.wake_by(connection->deadline());
  for (const auto& [remote, peer] : silent_peers_)
    set.wake_by(peer.last + settings_.idle_timeout);
}

void QuicServer::handle(const PollSet& set, Clock::time_point now) {
  if (set.ready(slot_) & POLLIN) receive_all(now);
  // on_timer runs on every connection each round, not only on those whose deadline has come.
  for (auto& connection : connections_)
    connection->on_timer(now);
  std::erase_if(connections_, [](const auto& connection) { return connection->gone(); });
  for (auto it = silent_peers_.begin(); it != silent_peers_.end();) {
    // With a 30 s idle timeout and a last datagram at t = 10 s, the peer is ended in the first
    // round at or after t = 40 s.
    if (now >= it->second.last + settings_.idle_timeout) {
      end_silent(it->first, it->second, "idle_timeout");
      it = silent_peers_.erase(it);
    } else {
      ++it;
    }
  }
}

void QuicServer::shutdown() {
  for (auto& connection : connections_)
    connection->shutdown();
  connections_.clear();
  for (const auto& [remote, peer] : silent_peers_)
    end_silent(remote, peer, "shutdown");
  silent_peers_.clear();
}

void QuicServer::receive_all(Clock::time_point now) {
  // Large enough for any UDP payload, so no datagram is cut short.
  std::array<std::uint8_t, 65536> buffer;
  // Datagrams left after a full batch stay queued in the socket, and poll reports POLLIN again on
  // the next round.
  for (int i = 0; i < kDatagramsPerRound; ++i) {
    SocketAddress remote;
    // recvfrom needs the room available on input and writes back the address length actually used.
    remote.length = sizeof remote.storage;
    const ssize_t n =
        ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0, remote.get(), &remote.length);
    // Any error ends the batch; only unexpected ones are printed, and only when verbose.
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && settings_.verbose) {
        fmt::print(stderr, "test_adapter: quic: {}\n", system_error_text("recvfrom"));
      }
      return;
    }
    const std::span datagram(buffer.data(), static_cast<std::size_t>(n));
    if (settings_.silent) {
      note_silent(remote, now);
    } else {
      dispatch(datagram, remote, now);
    }
  }
}

void QuicServer::dispatch(std::span<const std::uint8_t> datagram, const SocketAddress& remote,
                          Clock::time_point now) {
  // The length is needed because short headers carry the destination id without its length.
  ngtcp2_version_cid ids{};
  if (ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(), kShortHeaderIdLength) !=
      0) {
    // Unparseable, or a version that needs negotiation: the clients here all speak version 1.
    return;
  }
  // The raw id bytes are the key under which connections register the ids they issue.
  const std::string destination(reinterpret_cast<const char*>(ids.dcid), ids.dcidlen);
  if (auto it = ids_.find(destination); it != ids_.end()) {
    it->second->receive(datagram, remote, now);
    return;
  }
  ngtcp2_pkt_hd header{};
  // Datagrams that are neither for a known id nor a client Initial are dropped without a reply.
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
  auto connection = QuicConnection::accept(environment_, header, remote, now);
  if (!connection) {
    fmt::print(stderr, "test_adapter: quic: {}\n", connection.error());
    return;
  }
  if (settings_.verbose)
    fmt::print(stderr, "test_adapter: quic: new connection from {}\n", remote.text());
  (*connection)->receive(datagram, remote, now);
  connections_.push_back(std::move(*connection));
}

void QuicServer::note_silent(const SocketAddress& remote, Clock::time_point now) {
  // operator[] creates a zeroed entry for an address on its first datagram.
  SilentPeer& peer = silent_peers_[remote.text()];
  ++peer.datagrams;
  peer.last = now;
}

// Only transport, remote, datagram count and end are filled; every TLS field keeps its default.
void QuicServer::end_silent(const std::string& remote, const SilentPeer& peer, std::string how) {
  ConnectionRecord record;
  record.transport = "quic";
  record.remote = remote;
  record.datagrams = peer.datagrams;
  record.end = std::move(how);
  if (!environment_.records->write(record)) {
    fmt::print(stderr, "test_adapter: {}\n", system_error_text("write record"));
  }
}

}  // namespace adapter
