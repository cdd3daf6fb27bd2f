#include "transport/quic/handshake_messages.hpp"

#include <algorithm>

#include "velkor/tls/session.hpp"

namespace velkor::transport::quic::detail {

namespace {
// A handshake message starts with its type (one byte) and its length (three bytes).
constexpr std::size_t kHeaderLength = 4;
}  // namespace

void HandshakeMessages::feed(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    if (body_left_ > 0) {
      const auto skipped = std::min(body_left_, data.size());
      body_left_ -= skipped;
      data = data.subspan(skipped);
      continue;
    }
    header_ = (header_ << 8) | data.front();
    data = data.subspan(1);
    if (++header_read_ < kHeaderLength) continue;
    body_left_ = header_ & 0xFFFFFF;
    exceeded_ = exceeded_ || body_left_ > tls::kMaxHandshakeMessage;
    header_ = 0;
    header_read_ = 0;
  }
}

}  // namespace velkor::transport::quic::detail
