#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The lengths of the TLS handshake messages in one encryption level's crypto stream, followed
// as the bytes arrive in order. ngtcp2's TLS helper reports only the alert when GnuTLS refuses a
// message beyond its size bound, so the QUIC client sees the cause here.
namespace velkor::transport::quic::detail {

class HandshakeMessages {
 public:
  void feed(std::span<const std::uint8_t> data);
  // A message header announced more than tls::kMaxHandshakeMessage.
  bool exceeded_limit() const { return exceeded_; }

 private:
  std::uint32_t header_ = 0;  // type and length bytes of the header read so far
  std::size_t header_read_ = 0;
  std::size_t body_left_ = 0;
  bool exceeded_ = false;
};

}  // namespace velkor::transport::quic::detail
