#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

// Whether DER bytes are a certificate that can serve as a trust anchor.
namespace velkor_config::tls::trust_anchor {

// Nothing when the certificate's subject, public key and name constraints can be taken from it;
// otherwise the X.509 toolkit's name for the fault, such as GNUTLS_E_ASN1_TAG_ERROR.
std::expected<void, std::string> check(std::span<const std::uint8_t> der);

}  // namespace velkor_config::tls::trust_anchor
