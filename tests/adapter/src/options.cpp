/*
 * Turns the command line into Options. An option takes its value either inline as "--name=value"
 * or from the next argument. Flags refuse a value, and take_value stores and checks each valued
 * option. After all arguments are read, the three required paths are checked unless help was asked
 * for. usage gives the text that main prints on --help or on an error.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace adapter {

namespace {

// from_chars into an unsigned rejects signs and empty text. A check on end rejects trailing text:
// "80x" stops before the x. 65536 is above the largest port.
std::expected<std::uint16_t, std::string> parse_port(std::string_view name, std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    // {:?} prints the text quoted and escaped, so empty or odd input stays visible in the message.
    return std::unexpected(fmt::format("{}: {:?} is not a port number", name, text));
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<std::chrono::milliseconds, std::string> parse_seconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // !(value > 0) also rejects NaN, because every comparison with NaN is false. "inf" is caught by
  // the upper bound of 86400.
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 86400) {
    return std::unexpected(
        fmt::format("--timeout: {:?} is not a number of seconds above 0 and at most 86400", text));
  }
  // The value is rounded up to whole milliseconds, so a tiny positive value never becomes 0. For
  // example 0.0001 s becomes 1 ms, and 1.5 s becomes 1500 ms.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(value * 1000)));
}

// QUIC encodes max_ack_delay in milliseconds below 2^14.
std::expected<std::chrono::milliseconds, std::string> parse_ack_delay(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 16383 passes and 16384 fails, which keeps the value below 2^14.
  if (error != std::errc() || end != text.data() + text.size() || value >= (1u << 14)) {
    return std::unexpected(
        fmt::format("--max-ack-delay: {:?} is not a number of milliseconds below 16384", text));
  }
  return std::chrono::milliseconds(value);
}

// An empty text gives no items. Otherwise each comma splits, so "a,,b" gives three items and "a,"
// ends with an empty one, which take_value then rejects.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  for (;;) {
    const auto comma = text.find(',');
    items.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// It is called only for names that parse_options lists as taking a value. A name with no branch
// here would be silently ignored.
std::expected<void, std::string> take_value(Options& options, std::string_view name,
                                            std::string_view text) {
  if (name == "--cert") {
    options.chain_path = text;
  } else if (name == "--key") {
    options.key_path = text;
  } else if (name == "--listen") {
    options.listen = text;
  } else if (name == "--record") {
    options.record_path = text;
  } else if (name == "--tcp-priority") {
    options.tcp_priority = text;
  } else if (name == "--quic-priority") {
    options.quic_priority = text;
  } else if (name == "--quic-port" || name == "--tcp-port") {
    auto port = parse_port(name, text);
    if (!port) return std::unexpected(port.error());
    (name == "--quic-port" ? options.quic_port : options.tcp_port) = *port;
  } else if (name == "--timeout") {
    auto timeout = parse_seconds(text);
    if (!timeout) return std::unexpected(timeout.error());
    options.timeout = *timeout;
  } else if (name == "--max-ack-delay") {
    auto delay = parse_ack_delay(text);
    if (!delay) return std::unexpected(delay.error());
    options.max_ack_delay = *delay;
  } else if (name == "--alpn") {
    // The list replaces the default rather than adding to it. An empty text leaves no ids, which
    // means no ALPN.
    options.alpn = split_list(text);
    for (const auto& id : options.alpn) {
      // TLS stores each ALPN id's length in one byte, so ids of 1 to 255 bytes are the only ones
      // accepted.
      if (id.empty() || id.size() > 255) {
        return std::unexpected(fmt::format("--alpn: {:?} has an empty or too long id", text));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const char* const> arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::string_view name = argument;
    std::optional<std::string_view> inline_value;
    // Only arguments starting with "--" are split, and at the first '='. "--listen=a=b" gives the
    // value "a=b", while "-h=x" stays whole and is reported as unknown.
    if (const auto equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      inline_value = argument.substr(equals + 1);
    }
    // Without an inline value, this takes the next argument and moves i past it. That argument is
    // taken even if it looks like an option, so "--cert --key" sets the path to "--key".
    const auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= arguments.size()) return std::unexpected(fmt::format("{} needs a value", name));
      return std::string_view(arguments[++i]);
    };
    // A flag written with '=' is an error, so "--silent=yes" is refused.
    const auto flag = [&](bool& target) -> std::expected<void, std::string> {
      if (inline_value) return std::unexpected(fmt::format("{} takes no value", name));
      target = true;
      return {};
    };

    // A default-constructed expected<void> holds success, so a branch that never sets step counts
    // as accepted.
    std::expected<void, std::string> step;
    if (name == "--help" || name == "-h") {
      step = flag(options.help);
    } else if (name == "--silent") {
      step = flag(options.silent);
    } else if (name == "--exit-on-stdin-eof") {
      step = flag(options.exit_on_stdin_eof);
    } else if (name == "--verbose") {
      step = flag(options.verbose);
    } else if (name == "--request-client-cert") {
      // The mode is only taken in the "=" form, so that the flag can stand before other options.
      if (!inline_value || *inline_value == "optional") {
        options.client_certificate = CertificateRequest::Optional;
      } else if (*inline_value == "required") {
        options.client_certificate = CertificateRequest::Required;
      } else {
        step = std::unexpected(
            fmt::format("--request-client-cert: {:?} is not optional or required", *inline_value));
      }
    } else if (name == "--cert" || name == "--key" || name == "--listen" || name == "--record" ||
               name == "--tcp-priority" || name == "--quic-priority" || name == "--quic-port" ||
               name == "--tcp-port" || name == "--timeout" || name == "--max-ack-delay" ||
               name == "--alpn") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      step = take_value(options, name, *text);
    } else {
      return std::unexpected(fmt::format("unknown option {:?}", argument));
    }
    if (!step) return std::unexpected(step.error());
  }
  // Help skips the required-path check, so "--help" works on its own.
  if (options.help) return options;
  // The check runs after every argument is read, so options may come in any order. A repeated
  // option keeps its last value.
  for (const auto& [path, name] :
       {std::pair{&options.chain_path, "--cert"}, std::pair{&options.key_path, "--key"},
        std::pair{&options.record_path, "--record"}}) {
    if (path->empty()) return std::unexpected(fmt::format("{} is required", name));
  }
  return options;
}

std::string usage() {
  return R"(usage: test_adapter --cert CHAIN.pem --key KEY.pem --record FILE [options]

Serves QUIC and TCP+TLS on loopback and writes one JSON line per connection to FILE.
Once listening it prints {"quic_port":N,"tcp_port":M} on standard output.

  --cert FILE                 certificate chain (PEM, leaf first)
  --key FILE                  private key of the leaf (PEM)
  --record FILE               JSON lines, appended, one per finished connection
  --listen ADDRESS            127.0.0.1 (default), ::1 or another literal address
  --quic-port N               UDP port for QUIC (default 0: any free port)
  --tcp-port N                TCP port for TLS (default 0: any free port)
  --alpn LIST                 comma-separated ALPN ids to accept (default quarnprobe/1);
                              a client offering none of them is refused with
                              no_application_protocol; an empty LIST negotiates no ALPN
  --silent                    never answer: QUIC datagrams are dropped, TCP connections are
                              accepted and never spoken to
  --request-client-cert[=optional|required]
                              ask the client for a certificate
  --timeout SECONDS           QUIC max_idle_timeout, and the longest a TCP connection may
                              stay open (default 30)
  --max-ack-delay MILLISECONDS
                              QUIC max_ack_delay to announce, below 16384 (default 25);
                              a client's probe timeout, and its closing period, grow by it
  --tcp-priority STRING       GnuTLS priority string of the TCP side
                              (default NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2)
  --quic-priority STRING      GnuTLS priority string of the QUIC side (default: TLS 1.3 with
                              AES-GCM, ChaCha20-Poly1305 and AES-128-CCM, groups X25519 and
                              P-256, -384 and -521, without the middlebox compatibility mode)
  --exit-on-stdin-eof         exit when standard input reaches end of file
  --verbose                   log connection events (and ngtcp2's log) to standard error
)";
}

}  // namespace adapter
