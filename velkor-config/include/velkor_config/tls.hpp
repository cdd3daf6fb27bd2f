#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"

// The CA certificates the probe trusts instead of the system store, from PEM text.
namespace velkor_config::tls {

// The cases of ParseCaPemError.
struct ParseCaPemErrorCases {
  struct NoCertificate {};
  struct Malformed {
    std::string message;  // the PEM reader's message
  };
  struct NotCertificate {
    std::size_t block;   // among the CERTIFICATE blocks, counted from 1
    std::string reason;  // the X.509 toolkit's name for the fault
  };
  using Kind = std::variant<NoCertificate, Malformed, NotCertificate>;
};

class ParseCaPemError : public support::error::Cases<ParseCaPemErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

using Der = std::vector<std::uint8_t>;

// One or more CA certificates, each accepted as a trust anchor, as normalised PEM text (64-column
// base64, LF line ends, one empty line between blocks) and as DER, in input order; never empty.
class CaPem {
 public:
  static std::expected<CaPem, ParseCaPemError> from_str(std::string_view text);

  const std::string& text() const { return text_; }
  const std::vector<Der>& certs() const { return certs_; }

  friend bool operator==(const CaPem&, const CaPem&) = default;

 private:
  CaPem(std::string text, std::vector<Der> certs)
      : text_(std::move(text)), certs_(std::move(certs)) {}
  std::string text_;
  std::vector<Der> certs_;
};

}  // namespace velkor_config::tls
