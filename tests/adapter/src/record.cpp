/*
 * Turns a ConnectionRecord into one JSON object on one line and appends it to the record file with
 * a single write. Strings go through support::text::lossy_utf8 and are then escaped; absent
 * optional fields become null, and the datagrams and bytes_received counts are appended only when
 * set.
 */
#include "record.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "support/text.hpp"

namespace adapter {

namespace {

std::string json_string(std::string_view raw) {
  const std::string text = support::text::lossy_utf8(raw);
  std::string out = "\"";
  // Escaping byte by byte keeps UTF-8 sequences intact, since every byte of a multibyte character
  // is 0x80 or above and passes through unchanged.
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string json_optional(const std::optional<std::string>& value) {
  return value ? json_string(*value) : "null";
}

std::string_view certificate_name(ClientCertificate certificate) {
  switch (certificate) {
    case ClientCertificate::Empty:
      return "empty";
    case ClientCertificate::Present:
      return "present";
    case ClientCertificate::None:
      break;
  }
  // None, and any value the switch does not list, come out as "none".
  return "none";
}

}  // namespace

std::string to_json(const ConnectionRecord& r) {
  // No ALPN extension gives null, an empty list gives [], and two offers give for example
  // ["h3","h2"].
  std::string alpn = "null";
  if (r.alpn_offered) {
    alpn = "[";
    for (std::size_t i = 0; i < r.alpn_offered->size(); ++i) {
      if (i > 0) alpn += ',';
      alpn += json_string((*r.alpn_offered)[i]);
    }
    alpn += ']';
  }
  std::string close = "null";
  if (r.close) {
    // Doubled braces are literal braces in fmt; the code is written as a bare JSON number.
    close = fmt::format(R"({{"kind":"{}","code":{},"reason":{}}})",
                        r.close->application ? "application" : "transport", r.close->code,
                        json_string(r.close->reason));
  }
  // fmt writes bools as true and false, so client_hello and handshake_completed come out as JSON
  // literals.
  std::string line = fmt::format(
      R"({{"transport":{},"remote":{},"client_hello":{},"alpn_offered":{},"sni":{},)"
      R"("client_certificate":"{}","handshake_completed":{},"tls_version":{},"alpn_selected":{},)"
      R"("error":{},"alert_received":{},"end":{},"close":{})",
      json_string(r.transport), json_string(r.remote), r.client_hello, alpn, json_optional(r.sni),
      certificate_name(r.client_certificate), r.handshake_completed, json_optional(r.tls_version),
      json_optional(r.alpn_selected), json_optional(r.error), json_optional(r.alert_received),
      json_string(r.end), close);
  // The optional counts go before the closing brace, which is added last.
  if (r.datagrams) line += fmt::format(R"(,"datagrams":{})", *r.datagrams);
  if (r.bytes_received) line += fmt::format(R"(,"bytes_received":{})", *r.bytes_received);
  line += '}';
  return line;
}

std::expected<RecordFile, std::string> RecordFile::open(const std::string& path) {
  // An existing file keeps its content; each record is added at its end.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(system_error_text(fmt::format("open {}", path)));
  return RecordFile(std::move(fd));
}

bool RecordFile::write(const ConnectionRecord& record) {
  const std::string line = to_json(record) + '\n';
  // One write per line: a reader never sees half a record, and O_APPEND keeps lines whole.
  for (;;) {
    const ssize_t written = ::write(fd_.get(), line.data(), line.size());
    // A short write returns false without sending the rest, so a line is never split over two
    // writes; only an interrupted write is retried.
    if (written == static_cast<ssize_t>(line.size())) return true;
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace adapter
