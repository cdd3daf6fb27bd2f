#pragma once

#include <gnutls/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A certificate's extensions as web-PKI verifiers read them: keyUsage, subjectAltName,
// basicConstraints, nameConstraints, cRLDistributionPoints and extKeyUsage are understood, any
// other must not be critical.
namespace velkor::tls::extensions {

struct BasicConstraints {
  bool ca = false;
  std::optional<std::uint8_t> path_len;
};

struct Extensions {
  // The OID of the first critical extension that is not understood.
  std::optional<std::string> unknown_critical;
  // The name of the first understood extension whose value is not what its kind must be.
  std::optional<std::string> malformed;
  std::optional<BasicConstraints> basic_constraints;
  // With an extKeyUsage: whether it lists id-kp-serverAuth itself.
  std::optional<bool> server_auth;
  // The contents of the GeneralNames and NameConstraints sequences.
  std::optional<std::vector<std::uint8_t>> subject_alt_name;
  std::optional<std::vector<std::uint8_t>> name_constraints;
};

Extensions read(gnutls_x509_crt_t certificate);

}  // namespace velkor::tls::extensions
