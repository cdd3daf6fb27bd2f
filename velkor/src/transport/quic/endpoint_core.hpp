#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/quic/handshake_messages.hpp"
#include "velkor/tls/session.hpp"
#include "velkor/transport/quic/connection.hpp"

// The QUIC machinery behind Endpoint and Connection: ngtcp2 connections driven by the endpoint's
// socket and one timer per connection, all on the runtime's thread.
namespace velkor::transport::quic::detail {

struct SettingsState {
  tls::ClientConfig config;
  gnutls_priority_t priority = nullptr;  // QUIC's TLS 1.3 set

  explicit SettingsState(tls::ClientConfig c) : config(std::move(c)) {}
  SettingsState(const SettingsState&) = delete;
  SettingsState& operator=(const SettingsState&) = delete;
  ~SettingsState() {
    if (priority != nullptr) gnutls_priority_deinit(priority);
  }
};

// Time as ngtcp2 counts it: nanoseconds of the steady clock.
ngtcp2_tstamp now();

class EndpointCore;

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  enum class State { Handshaking, Established, Closing, Closed };
  // What follows the close: the closing period (three probe timeouts), or nothing once the close
  // has been handed to the kernel.
  enum class AfterClose { ClosingPeriod, Leave };

  ConnectionCore(EndpointCore& endpoint, connection::ClientSettings settings,
                 const asio::ip::udp::endpoint& remote);
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;
  ~ConnectionCore();

  // Creates the TLS session and the ngtcp2 connection and sends the first flight.
  std::optional<connection::ConnectError> start(const tls::ServerName& name);
  // Sends what is due and sets the timer.
  void kick();

  bool owns(const std::uint8_t* dcid, std::size_t length);
  void on_datagram(const std::uint8_t* data, std::size_t size, const asio::ip::udp::endpoint& from);

  void close(std::uint64_t code, std::string_view reason, AfterClose after);
  // The handle went away: an established connection is closed, one in its handshake dropped.
  void release();
  // The endpoint stops: a close still waiting for confirmation goes out now, then nothing more.
  void detach();

  State state() const { return state_; }
  const std::optional<connection::ConnectionError>& error() const { return error_; }
  asio::steady_timer& signal() { return signal_; }
  const tls::ClientSession* session() const { return session_ ? &*session_ : nullptr; }
  const asio::ip::udp::endpoint& remote() const { return remote_; }

  // ngtcp2 callbacks.
  ngtcp2_conn* conn() const { return conn_; }
  int on_handshake_completed();
  void on_handshake_confirmed() { confirmed_ = true; }
  void on_crypto_data(ngtcp2_crypto_level level, std::span<const std::uint8_t> data);

 private:
  void on_timer();
  void after_input();
  void flush();
  void arm_timer();
  void write_close(const ngtcp2_connection_close_error& error, AfterClose after);
  void send_pending_close();
  void fail(int liberr);
  void finish();
  void wake() { signal_.cancel(); }
  void send(const std::uint8_t* data, std::size_t size);

  EndpointCore* endpoint_;
  connection::ClientSettings settings_;
  asio::ip::udp::endpoint remote_;
  sockaddr_storage local_addr_{};
  socklen_t local_len_ = 0;
  sockaddr_storage remote_addr_{};
  socklen_t remote_len_ = 0;

  std::optional<tls::ClientSession> session_;
  ngtcp2_conn* conn_ = nullptr;

  asio::steady_timer timer_;
  asio::steady_timer signal_;  // cancelled to wake whoever awaits the handshake
  State state_ = State::Handshaking;
  std::optional<connection::ConnectionError> error_;
  bool confirmed_ = false;
  bool alpn_refused_ = false;
  // The server's handshake messages per encryption level (Initial, Handshake, 1-RTT, 0-RTT).
  std::array<HandshakeMessages, 4> server_messages_{};

  struct PendingClose {
    std::uint64_t code;
    std::string reason;
    ngtcp2_tstamp deadline;
    AfterClose after;
  };
  std::optional<PendingClose> pending_close_;
  std::vector<std::uint8_t> close_packet_;
  std::uint64_t datagrams_while_closing_ = 0;
  ngtcp2_tstamp closing_end_ = 0;
  std::vector<std::uint8_t> buffer_;
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  explicit EndpointCore(asio::ip::udp::socket socket);

  std::expected<std::shared_ptr<ConnectionCore>, connection::ConnectError> connect(
      const connection::ClientSettings& settings, const asio::ip::udp::endpoint& remote,
      std::string_view server_name);

  void send(const asio::ip::udp::endpoint& to, const std::uint8_t* data, std::size_t size);
  // Sends one datagram that must not be lost to a full send buffer: when the kernel has no room
  // for it now, it is sent again once the socket is writable. `sent` runs once the kernel has it,
  // or when it cannot be sent at all; the datagram must stay until then.
  void send_then(const asio::ip::udp::endpoint& to, std::span<const std::uint8_t> datagram,
                 std::function<void()> sent);
  void remove(ConnectionCore* connection);
  void stop();

  asio::ip::udp::socket& socket() { return socket_; }
  const asio::ip::udp::endpoint& local() const { return local_; }
  std::optional<connection::ClientSettings>& default_settings() { return default_settings_; }
  std::size_t connection_count() const { return connections_.size(); }
  asio::steady_timer& idle_signal() { return idle_signal_; }
  bool stopped() const { return stopped_; }

 private:
  void receive();
  void on_receive(std::error_code ec, std::size_t size);

  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint local_;
  std::optional<connection::ClientSettings> default_settings_;
  std::vector<std::shared_ptr<ConnectionCore>> connections_;
  std::vector<std::uint8_t> receive_buffer_;
  asio::ip::udp::endpoint sender_;
  asio::steady_timer idle_signal_;
  bool receiving_ = false;
  bool stopped_ = false;
};

}  // namespace velkor::transport::quic::detail
