/*
 * Sets up peers for network tests. ClosedPort holds a TCP port that is bound but never listened
 * on. OpensslServer and Adapter each start a helper program through Process and learn their ports
 * from its first output. Adapter::records polls the JSON-lines file the adapter writes, and
 * json_field picks a top-level value out of one such line. The descriptor counters list
 * /proc/self/fd so tests can check that nothing stays open.
 */
#include "test_support/peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "test_support/hang_guard.hpp"

namespace test_support {

// Bound with no listen, the port stays reserved while nothing accepts on it, so a connection to it
// is refused.
ClosedPort::ClosedPort() : socket_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  if (socket_.get() < 0 ||
      ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot hold a TCP port");
  }
  port_ = ntohs(address.sin6_port);
}

OpensslServer::OpensslServer(const std::filesystem::path& chain, const std::filesystem::path& key,
                             const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"openssl", "s_server",     "-accept", "0",
                                   "-cert",   chain.string(), "-key",    key.string(),
                                   "-alpn",   "quarnprobe/1"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_.emplace(argv);
  for (;;) {
    auto line = process_->read_line();
    // read_line gives nothing at end of output or once kHangGuard passes, so a server that exits
    // or stays quiet ends the constructor here.
    if (!line) throw std::runtime_error("openssl s_server did not start");
    // "ACCEPT [::]:PORT" once it listens on the port the system chose.
    if (line->starts_with("ACCEPT")) {
      // rfind, not find, because the IPv6 address holds colons: "ACCEPT [::]:4433" yields "4433".
      port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
      break;
    }
  }
}

Adapter::Adapter(const std::filesystem::path& chain, const std::filesystem::path& key,
                 const std::string& listen, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {MARLISK_TEST_ADAPTER,
                                   "--cert",
                                   chain.string(),
                                   "--key",
                                   key.string(),
                                   "--record",
                                   (dir_ / "records.jsonl").string(),
                                   "--listen",
                                   listen,
                                   "--exit-on-stdin-eof"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_.emplace(argv);
  auto ports = process_->read_line();
  if (!ports) throw std::runtime_error("the test adapter did not start");
  // The first output line is a JSON object. A missing field makes value() throw and a non-numeric
  // one makes stoi throw, so a bad start fails construction.
  quic_port_ = static_cast<std::uint16_t>(std::stoi(json_field(*ports, "quic_port").value()));
  tcp_port_ = static_cast<std::uint16_t>(std::stoi(json_field(*ports, "tcp_port").value()));
}

// Rereads the whole record file every 20 ms, and only newline-ended lines count, so a record still
// being written waits for the next pass. After kHangGuard it returns whatever it has, which may be
// fewer than count; it may also return more.
std::vector<std::string> Adapter::records(std::size_t count) {
  std::vector<std::string> lines;
  // Only a guard against a hung adapter: the wait ends as soon as the records are there.
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    lines.clear();
    std::string text = read_file(dir_ / "records.jsonl");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns the raw value text, untrimmed and with any quotes. In {"a":{"b":1},"b":[2,"x,y"]} the
// inner "b" sits at depth 2 and is passed over. The outer one yields [2,"x,y"], because commas
// inside brackets or strings do not end it and the closing brace does. The colon must follow the
// key directly.
std::optional<std::string> json_field(const std::string& record, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  // Only a key at the top level counts: track depth and strings up to it.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (in_string) {
      // A backslash skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (depth == 1 && c == '"' && record.compare(i, key.size(), key) == 0) {
      std::size_t start = i + key.size();
      std::size_t end = start;
      int inner = 0;
      bool quoted = false;
      for (; end < record.size(); ++end) {
        const char v = record[end];
        if (quoted) {
          if (v == '\\')
            ++end;
          else if (v == '"')
            quoted = false;
          continue;
        }
        if (v == '"')
          quoted = true;
        else if (v == '[' || v == '{')
          ++inner;
        else if (v == ']' || v == '}') {
          // A closer with no opener of its own ends the enclosing object or array.
          if (inner == 0) break;
          --inner;
        } else if (v == ',' && inner == 0)
          break;
      }
      return record.substr(start, end - start);
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']')
      --depth;
  }
  return std::nullopt;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  // The listing itself holds a descriptor while it runs, so counts compare only with other counts
  // from this function.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

bool open_descriptors_come_to(std::size_t count) {
  // Only a guard against a thread that never ends: the wait ends as soon as the count is there.
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  // Polls every millisecond and gives false once kHangGuard passes with the count still different.
  while (open_descriptors() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::size_t open_descriptors_after_warm_up(asio::io_context& context) {
  {
    // Opening and closing one socket lets the context set up whatever it keeps open from first
    // use, so the count taken next is a baseline for later counts.
    asio::ip::udp::socket socket(context);
    socket.open(asio::ip::udp::v6());
  }
  return open_descriptors();
}

}  // namespace test_support
