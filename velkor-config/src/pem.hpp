#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// PEM text (RFC 7468) as certificates travel in: reading the CERTIFICATE blocks of a text and
// writing DER bytes back as one block.
namespace velkor_config::tls::pem {

using Der = std::vector<std::uint8_t>;

// A block's base64 text may not grow beyond this many bytes.
inline constexpr std::size_t kMaxSectionSize = 10 * 1024 * 1024;

// The DER bytes of every CERTIFICATE block in order, or the reader's message for the first fault.
// Text outside blocks and blocks of other labels are skipped.
std::expected<std::vector<Der>, std::string> read_certificates(std::string_view text);

// RFC 4648 base64 with padding; blanks (space, tab, CR, LF, VT, FF) are skipped. The error is a
// short name for the kind of fault.
std::expected<Der, std::string_view> decode_base64(std::string_view text);

std::string encode_base64(const Der& bytes);

// "-----BEGIN CERTIFICATE-----", 64-column base64 lines and "-----END CERTIFICATE-----", each
// line ending in LF.
std::string certificate_block(const Der& der);

}  // namespace velkor_config::tls::pem
