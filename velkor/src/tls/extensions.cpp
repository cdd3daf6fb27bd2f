/*
 * Reads a certificate's extensions through GnuTLS into the Extensions summary that the verifier
 * checks. read walks the extensions by index until GnuTLS reports none left and matches each OID
 * text against kUnderstood. It records the first unknown critical OID. For each understood kind it
 * fetches the raw value, unwraps the outer SEQUENCE and passes the contents to that kind's parser.
 * Only the first malformed or unknown-critical finding is kept.
 */
#include "tls/extensions.hpp"

#include <array>
#include <string_view>

#include "tls/der.hpp"

namespace velkor::tls::extensions {
namespace {

// id-kp-serverAuth, 1.3.6.1.5.5.7.3.1, as the contents of its OID.
constexpr std::array<std::uint8_t, 8> kServerAuth = {0x2b, 0x06, 0x01, 0x05,
                                                     0x05, 0x07, 0x03, 0x01};

struct Kind {
  std::string_view oid;
  std::string_view name;
};
constexpr std::array<Kind, 6> kUnderstood = {{{"2.5.29.15", "keyUsage"},
                                              {"2.5.29.17", "subjectAltName"},
                                              {"2.5.29.19", "basicConstraints"},
                                              {"2.5.29.30", "nameConstraints"},
                                              {"2.5.29.31", "cRLDistributionPoints"},
                                              {"2.5.29.37", "extKeyUsage"}}};

// A non-negative INTEGER in its shortest form that fits in a byte.
std::optional<std::uint8_t> small_integer(der::Bytes value) {
  // Examples: 05 gives 5 and 00 80 gives 128. 00 05 is refused because its leading zero is not
  // needed, and a lone 80 is negative.
  if (value.size() == 1 && (value[0] & 0x80) == 0) return value[0];
  if (value.size() == 2 && value[0] == 0 && (value[1] & 0x80) != 0) return value[1];
  return std::nullopt;
}

std::optional<BasicConstraints> basic_constraints_of(der::Bytes contents) {
  der::Reader reader(contents);
  BasicConstraints constraints;
  if (reader.peek(der::kBoolean)) {
    const auto ca = reader.next();
    // A DER BOOLEAN is one byte, 00 or FF. An absent cA field leaves ca false.
    if (!ca || ca->value.size() != 1 || (ca->value[0] != 0 && ca->value[0] != 0xff)) {
      return std::nullopt;
    }
    constraints.ca = ca->value[0] == 0xff;
  }
  if (!reader.at_end()) {
    const auto path_len = reader.expect(der::kInteger);
    if (!path_len) return std::nullopt;
    // A pathLenConstraint above 255, or anything after it, makes the extension malformed.
    constraints.path_len = small_integer(path_len->value);
    if (!constraints.path_len || !reader.at_end()) return std::nullopt;
  }
  return constraints;
}

// Nothing when the purposes are not a list of OIDs.
std::optional<bool> lists_server_auth(der::Bytes contents) {
  der::Reader reader(contents);
  // An empty purpose list counts as malformed.
  if (reader.at_end()) return std::nullopt;
  bool found = false;
  while (!reader.at_end()) {
    const auto oid = reader.expect(der::kOid);
    if (!oid) return std::nullopt;
    // Reading continues after a match, so a later element that is not an OID still fails the whole
    // list.
    found = found || der::equal(oid->value, kServerAuth);
  }
  return found;
}

}  // namespace

Extensions read(gnutls_x509_crt_t certificate) {
  Extensions read;
  const auto malformed = [&read](std::string_view name) {
    if (!read.malformed) read.malformed = std::string(name);
  };
  for (unsigned index = 0;; ++index) {
    std::array<char, 128> oid{};
    std::size_t size = oid.size();
    unsigned critical = 0;
    const int rc =
        gnutls_x509_crt_get_extension_info(certificate, index, oid.data(), &size, &critical);
    // This code ends the walk. Any other negative code is treated as an unreadable OID.
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (rc < 0) {
      // An OID too long for any extension understood; GnuTLS does not say whether it is
      // critical, so it cannot pass.
      if (!read.unknown_critical) read.unknown_critical = "(an OID that cannot be read)";
      continue;
    }
    const std::string_view name(oid.data());
    const Kind* kind = nullptr;
    for (const auto& understood : kUnderstood) {
      if (understood.oid == name) kind = &understood;
    }
    if (kind == nullptr) {
      if (critical != 0 && !read.unknown_critical) read.unknown_critical = std::string(name);
      continue;
    }
    gnutls_datum_t data{};
    if (gnutls_x509_crt_get_extension_data2(certificate, index, &data) < 0) {
      malformed(kind->name);
      continue;
    }
    const std::vector<std::uint8_t> value(data.data, data.data + data.size);
    gnutls_free(data.data);
    // keyUsage is still fetched, so a value GnuTLS cannot return is reported as malformed.
    if (kind->oid == "2.5.29.15") continue;  // keyUsage is not consulted
    der::Reader reader(value);
    const auto sequence = reader.expect(der::kSequence);
    if (!sequence || !reader.at_end()) {
      malformed(kind->name);
      continue;
    }
    const std::vector<std::uint8_t> contents(sequence->value.begin(), sequence->value.end());
    // A repeated extension overwrites the value stored from its earlier copy. For
    // cRLDistributionPoints only the single outer SEQUENCE is checked, and nothing of it is kept.
    if (kind->oid == "2.5.29.17") {
      read.subject_alt_name = contents;
    } else if (kind->oid == "2.5.29.19") {
      read.basic_constraints = basic_constraints_of(contents);
      if (!read.basic_constraints) malformed(kind->name);
    } else if (kind->oid == "2.5.29.30") {
      read.name_constraints = contents;
    } else if (kind->oid == "2.5.29.37") {
      read.server_auth = lists_server_auth(contents);
      if (!read.server_auth) malformed(kind->name);
    }
  }
  return read;
}

}  // namespace velkor::tls::extensions
