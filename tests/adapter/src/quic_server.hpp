#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net.hpp"
#include "poll_set.hpp"
#include "quic_connection.hpp"
#include "record.hpp"

// The QUIC side: one UDP socket, datagrams routed to connections by their destination
// connection id, new connections for acceptable client Initials.
namespace adapter {

class QuicServer {
 public:
  static std::expected<std::unique_ptr<QuicServer>, std::string> open(const SocketAddress& address,
                                                                      QuicSettings settings,
                                                                      RecordFile& records);
  ~QuicServer();

  std::uint16_t port() const { return environment_.local.port(); }
  void add_to(PollSet& set);
  void handle(const PollSet& set, Clock::time_point now);
  // Records every connection that is still open as ended by the shutdown.
  void shutdown();

 private:
  // Datagrams from one client address while the adapter stays silent.
  struct SilentPeer {
    std::uint64_t datagrams = 0;
    Clock::time_point last;
  };

  QuicServer(UniqueFd socket, QuicSettings settings, RecordFile& records);
  void receive_all(Clock::time_point now);
  void dispatch(std::span<const std::uint8_t> datagram, const SocketAddress& remote,
                Clock::time_point now);
  void note_silent(const SocketAddress& remote, Clock::time_point now);
  void end_silent(const std::string& remote, const SilentPeer& peer, std::string how);

  UniqueFd socket_;
  QuicSettings settings_;
  ConnectionIds ids_;
  QuicEnvironment environment_;
  std::vector<std::unique_ptr<QuicConnection>> connections_;
  std::map<std::string, SilentPeer> silent_peers_;
  std::size_t slot_ = 0;
};

}  // namespace adapter
