#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tls/der.hpp"
#include "tls/x509.hpp"

namespace velkor::tls::detail {

// A trust anchor: what counts of its certificate is the subject, the key and the name
// constraints.
struct Anchor {
  std::vector<std::uint8_t> der;
  // Views into `der`, whose buffer moves with it.
  der::CertificateParts parts;
  x509::Certificate certificate;
  x509::PublicKey key;
  std::optional<std::vector<std::uint8_t>> name_constraints;
  std::string subject_text;
};

}  // namespace velkor::tls::detail
