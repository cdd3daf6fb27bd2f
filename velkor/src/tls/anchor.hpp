#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tls/x509.hpp"

namespace velkor::tls::detail {

// A trust anchor: what counts of its certificate is the subject, the key and the name
// constraints.
struct Anchor {
  x509::Certificate certificate;
  x509::PublicKey key;
  std::optional<x509::NameConstraints> name_constraints;
  std::vector<std::uint8_t> subject;  // DER, as issuers are matched
  std::string subject_text;
};

}  // namespace velkor::tls::detail
