#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "net.hpp"
#include "poll_set.hpp"
#include "record.hpp"
#include "tls.hpp"

// The TCP+TLS side: accepts connections, runs the GnuTLS server handshake without blocking, then
// waits for the client to close and records how it did.
namespace adapter {

struct TcpSettings {
  TlsPolicy policy;
  std::string priority;
  Clock::duration time_limit{};
  bool silent = false;
  bool verbose = false;
};

class TcpServer {
 public:
  static std::expected<std::unique_ptr<TcpServer>, std::string> open(const SocketAddress& address,
                                                                     TcpSettings settings,
                                                                     RecordFile& records);
  // Connections point into the server's settings: it stays where it was made.
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;
  ~TcpServer();

  std::uint16_t port() const { return port_; }
  void add_to(PollSet& set);
  void handle(const PollSet& set, Clock::time_point now);
  // Records every open connection as ended by the shutdown and closes it.
  void shutdown();

 private:
  struct Connection;

  TcpServer(UniqueFd listener, std::uint16_t port, TcpSettings settings, RecordFile& records);
  void accept_all(Clock::time_point now);
  void advance(Connection& connection);
  void advance_handshake(Connection& connection);
  void advance_established(Connection& connection);
  void discard_input(Connection& connection);
  void finish(Connection& connection, std::string end);

  UniqueFd listener_;
  std::uint16_t port_ = 0;
  TcpSettings settings_;
  RecordFile* records_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::size_t listener_slot_ = 0;
};

}  // namespace adapter
