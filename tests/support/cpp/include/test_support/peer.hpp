#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "test_support/process.hpp"

// Named only: Asio's headers are large, and the tests that count descriptors have them already.
namespace asio {
class io_context;
}

// TLS and QUIC peers on loopback, run as child processes and stopped with the test.
namespace test_support {

// A TCP port held by a socket that does not listen: connecting to it is refused.
class ClosedPort {
 public:
  ClosedPort();
  std::uint16_t port() const { return port_; }

 private:
  support::os::FileDescriptor socket_;
  std::uint16_t port_ = 0;
};

// openssl s_server on every local address (127.0.0.1 and ::1) with the chain and key, accepting
// quarnprobe/1 and further arguments.
class OpensslServer {
 public:
  OpensslServer(const std::filesystem::path& chain, const std::filesystem::path& key,
                const std::vector<std::string>& extra = {});
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  std::optional<Process> process_;
};

// The project's test adapter on one address, writing one JSON line per connection.
class Adapter {
 public:
  Adapter(const std::filesystem::path& chain, const std::filesystem::path& key,
          const std::string& listen = "127.0.0.1", const std::vector<std::string>& extra = {});
  std::uint16_t quic_port() const { return quic_port_; }
  std::uint16_t tcp_port() const { return tcp_port_; }

  // The records written so far, waiting until there are at least `count` (up to the hang guard).
  std::vector<std::string> records(std::size_t count);

 private:
  // Declared before the process, so that the adapter is stopped before its record goes.
  TempDir dir_;
  std::optional<Process> process_;
  std::uint16_t quic_port_ = 0;
  std::uint16_t tcp_port_ = 0;
};

// The JSON text of a top-level field of a one-line record ("null", a quoted string, an array,
// an object, a number...), or nothing when the field is absent.
std::optional<std::string> json_field(const std::string& record, const std::string& name);

// The number of open file descriptors of this process. The runtime's event queue is opened with
// its first socket; open_descriptors_after_warm_up opens and closes one first so that the count
// shows only what the code under test keeps.
std::size_t open_descriptors();
std::size_t open_descriptors_after_warm_up(asio::io_context& context);

// Whether the number of open descriptors comes to `count` (up to the hang guard): for descriptors
// that a thread which nobody waits for any more closes, such as abandoned blocking work.
bool open_descriptors_come_to(std::size_t count);

}  // namespace test_support
