#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "net.hpp"
#include "poll_set.hpp"
#include "record.hpp"
#include "tls.hpp"

// One QUIC server connection: ngtcp2 with a GnuTLS server session, from the client's first
// Initial packet until it is closed, drained or idle.
namespace adapter {

class QuicConnection;

// Connection ids (as bytes) to the connection that issued them.
using ConnectionIds = std::unordered_map<std::string, QuicConnection*>;

struct QuicSettings {
  TlsPolicy policy;
  std::string priority;
  Clock::duration idle_timeout{};
  std::optional<Clock::duration> max_ack_delay;
  bool silent = false;
  bool verbose = false;
};

// What every connection of one server shares. Outlives the connections.
struct QuicEnvironment {
  int socket = -1;
  SocketAddress local;
  const QuicSettings* settings = nullptr;
  RecordFile* records = nullptr;
  ConnectionIds* ids = nullptr;
};

class QuicConnection {
 public:
  // A connection for a packet that ngtcp2_accept took as a client's first Initial. The caller
  // then hands the same datagram to `receive`.
  static std::expected<std::unique_ptr<QuicConnection>, std::string> accept(
      const QuicEnvironment& environment, const ngtcp2_pkt_hd& header, const SocketAddress& remote,
      Clock::time_point now);

  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;
  ~QuicConnection();

  void receive(std::span<const std::uint8_t> datagram, const SocketAddress& remote,
               Clock::time_point now);
  void on_timer(Clock::time_point now);
  Clock::time_point deadline() const;
  // The connection has ended and its closing or draining period is over.
  bool gone() const { return state_ == State::Gone; }
  // Records a connection that is still open as ended by the shutdown.
  void shutdown();

 private:
  enum class State { Active, Closing, Draining, Gone };

  struct ConnDeleter {
    void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
  };

  explicit QuicConnection(const QuicEnvironment& environment);

  void flush(Clock::time_point now);
  void close_with(const ngtcp2_connection_close_error& error, Clock::time_point now);
  void enter_period(State state, Clock::time_point now);
  void end(std::string how);
  void register_id(const ngtcp2_cid& id);
  void send(const ngtcp2_path& path, std::span<const std::uint8_t> packet);

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  static int on_handshake_completed(ngtcp2_conn* conn, void* user_data);
  static int on_new_connection_id(ngtcp2_conn* conn, ngtcp2_cid* cid, std::uint8_t* token,
                                  std::size_t length, void* user_data);
  static int on_remove_connection_id(ngtcp2_conn* conn, const ngtcp2_cid* cid, void* user_data);

  QuicEnvironment environment_;
  ConnectionRecord record_;
  SessionContext context_;
  Session session_;
  std::unique_ptr<ngtcp2_conn, ConnDeleter> conn_;
  std::vector<std::string> ids_;
  State state_ = State::Active;
  bool ended_ = false;
  Clock::time_point period_end_;
  std::vector<std::uint8_t> close_packet_;
  SocketAddress close_remote_;
  std::uint64_t datagrams_in_closing_ = 0;
};

}  // namespace adapter
