/*
 * Reads PEM text into DER certificate bytes and writes DER back as PEM. read_certificates splits
 * the text into lines at CR or LF and looks for a BEGIN line. It then gathers base64 lines until
 * the matching END line, and decodes the block with decode_base64 when its label is one of
 * kDecodedLabels, keeping the bytes only for CERTIFICATE. encode_base64 and certificate_block form
 * the reverse path, turning one DER value into one 64-column block.
 */
#include "pem.hpp"

#include <array>
#include <optional>

namespace velkor_config::tls::pem {

namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
// Five dashes: they close a begin line, and they must follow the label on an end line.
constexpr std::string_view kDashes = "-----";
// The 64 symbols in value order, indexed by encode_base64 and matching symbol_value.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Labels whose blocks are decoded, so that their faults are reported even though only
// certificates are kept.
constexpr std::array<std::string_view, 8> kDecodedLabels = {
    "CERTIFICATE",    "PUBLIC KEY", "PRIVATE KEY",         "RSA PRIVATE KEY",
    "EC PRIVATE KEY", "X509 CRL",   "CERTIFICATE REQUEST", "ECHCONFIG"};

bool is_decoded_label(std::string_view label) {
  for (const auto known : kDecodedLabels) {
    if (label == known) return true;
  }
  return false;
}

bool is_base64_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Values follow kAlphabet order, for example 'A' is 0, 'a' is 26 and '9' is 61. '=' and blanks are
// handled before this is called, so -1 means a symbol outside the alphabet.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// "[67, 69, ...]": how the reader shows a line or label in its messages.
std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += "]";
  return out;
}

// The label of a begin line, or nothing when the line does not end in exactly five dashes.
// Only spaces may follow them (the line ends were cut already); a tab is part of the line.
std::optional<std::string_view> begin_label(std::string_view line) {
  // The caller has already checked the prefix. For example "-----BEGIN CERTIFICATE-----  " gives
  // "CERTIFICATE", while six closing dashes give nothing. "-----BEGIN -----" gives an empty label.
  std::string_view rest = line.substr(kBeginPrefix.size());
  while (!rest.empty() && rest.back() == ' ')
    rest.remove_suffix(1);
  std::size_t dashes = 0;
  while (dashes < rest.size() && rest[rest.size() - 1 - dashes] == '-')
    ++dashes;
  if (dashes != kDashes.size()) return std::nullopt;
  return rest.substr(0, rest.size() - dashes);
}

// The END line must carry the same label followed by five dashes. Whatever comes after those
// dashes is not examined.
bool is_end_line(std::string_view line, std::string_view label) {
  if (!line.starts_with(kEndPrefix)) return false;
  line.remove_prefix(kEndPrefix.size());
  if (!line.starts_with(label)) return false;
  line.remove_prefix(label.size());
  return line.starts_with(kDashes);
}

}  // namespace

// Each symbol adds 6 bits to quantum, and every fourth symbol emits 3 bytes. For example "QUJD"
// gives three bytes, "QQ==" one byte and "QUI=" two. Padding is optional, so "QQ" also gives one
// byte.
std::expected<Der, std::string_view> decode_base64(std::string_view text) {
  Der out;
  // A capacity estimate only: blanks and a short final quantum make the result smaller.
  out.reserve(text.size() / 4 * 3);
  std::uint32_t quantum = 0;
  std::size_t symbols = 0;  // symbols in the current quantum
  std::size_t padding = 0;
  for (const char c : text) {
    if (is_base64_blank(c)) continue;
    if (c == '=') {
      // Padding completes a quantum of two or three symbols, and nothing but padding follows.
      if (symbols + padding < 2) return std::unexpected("invalid padding");
      ++padding;
      if (symbols + padding > 4) return std::unexpected("invalid padding");
      continue;
    }
    const int value = symbol_value(c);
    if (value < 0) return std::unexpected("invalid symbol");
    // A symbol after padding, as in "QQ==QQ==", is rejected even though each half is valid alone.
    if (padding > 0) return std::unexpected("invalid padding");
    quantum = (quantum << 6) | static_cast<std::uint32_t>(value);
    if (++symbols == 4) {
      out.push_back(static_cast<std::uint8_t>(quantum >> 16));
      out.push_back(static_cast<std::uint8_t>(quantum >> 8));
      out.push_back(static_cast<std::uint8_t>(quantum));
      quantum = 0;
      symbols = 0;
    }
  }
  // Padding that is present must fill the quantum, so "QQ=" (three characters) fails while "QQ"
  // and "QQ==" succeed.
  if (padding > 0 && symbols + padding != 4) return std::unexpected("invalid padding");
  switch (symbols) {
    case 0:
      break;
    case 1:
      // A single leftover symbol carries only 6 bits, less than one byte.
      return std::unexpected("invalid length");
    case 2:
      // Two symbols hold 12 bits, and the top 8 are the byte.
      out.push_back(static_cast<std::uint8_t>(quantum >> 4));
      break;
    case 3:
      // Three symbols hold 18 bits. Shifting by 10 and by 2 yields the two bytes, with the cast
      // cutting off higher bits.
      out.push_back(static_cast<std::uint8_t>(quantum >> 10));
      out.push_back(static_cast<std::uint8_t>(quantum >> 2));
      break;
  }
  return out;
}

// Groups of three bytes become four symbols. A remainder of one byte becomes two symbols plus
// "==", and two bytes become three symbols plus "=". For example 4 bytes give 8 characters, and
// empty input gives an empty string.
std::string encode_base64(const Der& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string certificate_block(const Der& der) {
  const std::string base64 = encode_base64(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) {
    // append clamps at the end, so the last line may be shorter than 64. Empty DER gives only the
    // BEGIN and END lines.
    out.append(base64, i, 64);
    out += '\n';
  }
  out += "-----END CERTIFICATE-----\n";
  return out;
}

std::expected<std::vector<Der>, std::string> read_certificates(std::string_view text) {
  std::vector<Der> certificates;
  // Points into text, so it stays valid for the whole call. Being set is the only state that marks
  // being inside a block.
  std::optional<std::string_view> label;  // set inside a block
  std::string base64;

  std::size_t position = 0;
  while (position < text.size()) {
    // A CRLF pair yields an empty line between CR and LF. Outside a block it is skipped, and
    // inside one it adds nothing.
    const auto end = text.find_first_of("\r\n", position);
    const std::string_view line = text.substr(
        position, end == std::string_view::npos ? std::string_view::npos : end - position);
    position = end == std::string_view::npos ? text.size() : end + 1;

    if (!label) {
      // Any line not starting with the BEGIN prefix is ignored outside a block, so explanatory
      // text around blocks passes.
      if (!line.starts_with(kBeginPrefix)) continue;
      label = begin_label(line);
      if (!label) return std::unexpected("illegal section start: " + byte_list(line));
      base64.clear();
      continue;
    }
    if (is_end_line(line, *label)) {
      if (is_decoded_label(*label)) {
        auto der = decode_base64(base64);
        if (!der) return std::unexpected("base64 decode error: " + std::string(der.error()));
        // Other decoded labels are only checked and dropped. Labels not in the list are never
        // decoded, so their contents cannot cause a fault.
        if (*label == "CERTIFICATE") certificates.push_back(std::move(*der));
      }
      label.reset();
      continue;
    }
    // The size test runs before appending and counts the raw line, blanks included.
    if (base64.size() + line.size() > kMaxSectionSize) {
      return std::unexpected("PEM section exceeds maximum allowed size of 10 MB");
    }
    // Inside a block every line other than the matching END line is appended as is, even another
    // BEGIN line. decode_base64 then judges it.
    base64 += line;
  }
  // The text ended inside a block. The message shows the open label as bytes.
  if (label) return std::unexpected("missing section end marker: " + byte_list(*label));
  return certificates;
}

}  // namespace velkor_config::tls::pem
