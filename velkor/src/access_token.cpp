#include <string_view>

#include "velkor/identity.hpp"

namespace velkor::identity {

namespace {

constexpr std::string_view kCrockfordAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// The alphabet, then the five extra symbols for the remainders 32 to 36.
constexpr std::string_view kCheckSymbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ*~$=U";

}  // namespace

std::string access_token(const support::Uuid& probe_id, const PublicKey& public_key) {
  std::string token = probe_id.to_string();
  token += ':';

  // Base32 over the key's bits, most significant first; the last group is filled with zero bits.
  unsigned pending = 0;
  int pending_bits = 0;
  for (const std::uint8_t byte : public_key) {
    pending = (pending << 8) | byte;
    pending_bits += 8;
    while (pending_bits >= 5) {
      pending_bits -= 5;
      token += kCrockfordAlphabet[(pending >> pending_bits) & 31U];
    }
    pending &= (1U << pending_bits) - 1U;
  }
  if (pending_bits > 0) token += kCrockfordAlphabet[(pending << (5 - pending_bits)) & 31U];

  // The check symbol belongs to the key's own value, not to the zero-filled text.
  unsigned remainder = 0;
  for (const std::uint8_t byte : public_key)
    remainder = (remainder * 256 + byte) % 37;
  token += kCheckSymbols[remainder];
  return token;
}

}  // namespace velkor::identity
