// The facts of a presented chain, read without trusting it.

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <memory>
#include <new>
#include <utility>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "support/log.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform::fetch_ca {

namespace {

constexpr std::string_view kSubjectAltName = "2.5.29.17";
constexpr std::string_view kBasicConstraints = "2.5.29.19";

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_int* certificate) const { gnutls_x509_crt_deinit(certificate); }
};
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;

// GnuTLS does not write through the datum's pointer when it only reads.
gnutls_datum_t datum_of(std::span<const std::uint8_t> bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

std::string error_text(int code) {
  return gnutls_strerror(code);
}

std::expected<Certificate, int> import(std::span<const std::uint8_t> der, unsigned flags = 0) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) throw std::bad_alloc();
  Certificate certificate(raw);
  if (flags != 0) gnutls_x509_crt_set_flags(raw, flags);
  const gnutls_datum_t data = datum_of(der);
  if (const int rc = gnutls_x509_crt_import(raw, &data, GNUTLS_X509_FMT_DER); rc < 0) {
    return std::unexpected(rc);
  }
  return certificate;
}

// A certificate read once for everything asked of it. GnuTLS decodes the whole subjectAltName
// while it imports (growing its list one name at a time), which for a leaf with thousands of
// names is nearly all the work of an inspection; the names are then read from that list.
struct Parsed {
  Certificate certificate;
  // False when GnuTLS refused the certificate for a repeated extension and it was read again
  // without that check: its extensions can still be read, but GnuTLS does not accept it.
  bool accepted = true;
};

std::expected<Parsed, int> parse(std::span<const std::uint8_t> der) {
  auto strict = import(der);
  if (strict) return Parsed{std::move(*strict), true};
  if (strict.error() != GNUTLS_E_X509_DUPLICATE_EXTENSION) return std::unexpected(strict.error());
  // Read again without that check, so that only a repeat of the extension asked for counts
  // against it.
  auto lenient = import(der, GNUTLS_X509_CRT_FLAG_IGNORE_SANITY);
  if (!lenient) return std::unexpected(lenient.error());
  return Parsed{std::move(*lenient), false};
}

// How many extensions with the OID the certificate holds.
std::expected<std::size_t, int> count_extensions(gnutls_x509_crt_t certificate,
                                                 std::string_view oid) {
  std::size_t count = 0;
  for (unsigned index = 0;; ++index) {
    std::array<char, 128> found{};
    std::size_t size = found.size();
    unsigned critical = 0;
    const int rc =
        gnutls_x509_crt_get_extension_info(certificate, index, found.data(), &size, &critical);
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return count;
    // An OID too long for the buffer is not one of the short ones looked for.
    if (rc == GNUTLS_E_SHORT_MEMORY_BUFFER) continue;
    if (rc < 0) return std::unexpected(rc);
    if (oid == found.data()) ++count;
  }
}

// One general name of the subjectAltName: its type (or a GnuTLS error) and its bytes. GnuTLS
// hands out the names that its import decoded, by index, without decoding again.
int alt_name(gnutls_x509_crt_t certificate, unsigned index, std::string& value) {
  value.resize(256);
  for (;;) {
    std::size_t size = value.size();
    const int type =
        gnutls_x509_crt_get_subject_alt_name(certificate, index, value.data(), &size, nullptr);
    if (type == GNUTLS_E_SHORT_MEMORY_BUFFER) {
      value.resize(size + 1);
      continue;
    }
    value.resize(type >= 0 ? size : 0);
    return type;
  }
}

// The dNSName entries of the (first) subjectAltName, in order, or the error that ended them.
std::expected<std::vector<std::string>, int> read_dns_names(gnutls_x509_crt_t certificate) {
  std::vector<std::string> names;
  std::string value;
  for (unsigned index = 0;; ++index) {
    const int type = alt_name(certificate, index, value);
    if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return names;
    // A kind of general name GnuTLS does not know is no DNS name.
    if (type == GNUTLS_E_X509_UNKNOWN_SAN) continue;
    if (type < 0) return std::unexpected(type);
    if (type == GNUTLS_SAN_DNSNAME) names.push_back(value);
  }
}

std::vector<std::string> dns_names_of(const std::expected<Parsed, int>& leaf) {
  if (!leaf) {
    support::log::warn(kLogTarget, "cannot parse the adapter certificate for its names",
                       {{"error", error_text(leaf.error())}});
    return {};
  }
  const auto cannot_read = [](int code) {
    support::log::warn(kLogTarget, "cannot read the adapter certificate's names",
                       {{"error", error_text(code)}});
    return std::vector<std::string>{};
  };
  const auto count = count_extensions(leaf->certificate.get(), kSubjectAltName);
  if (!count) return cannot_read(count.error());
  if (*count == 0) return {};
  if (*count > 1) return cannot_read(GNUTLS_E_X509_DUPLICATE_EXTENSION);
  auto names = read_dns_names(leaf->certificate.get());
  if (!names) return cannot_read(names.error());
  return std::move(*names);
}

// The web-PKI subject-name check, made by GnuTLS on a leaf it accepts: a DNS name against the
// leaf's DNS names, an address against its IP addresses. GnuTLS falls back to the common name
// when a leaf has no DNS name; that name never counts, so such a leaf is not asked.
bool valid_for(const std::expected<Parsed, int>& leaf, const std::vector<std::string>& dns_names,
               const velkor::tls::ServerName& name) {
  if (!leaf || !leaf->accepted) return false;
  const auto certificate = leaf->certificate.get();
  if (name.is_ip()) {
    const auto bytes = name.ip_bytes();
    return gnutls_x509_crt_check_ip(certificate, bytes.data(), static_cast<unsigned>(bytes.size()),
                                    0) != 0;
  }
  if (dns_names.empty()) return false;
  // An absolute name matches the same names as the relative one.
  std::string host = name.text();
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  return gnutls_x509_crt_check_hostname2(certificate, host.c_str(), 0) != 0;
}

bool is_ca_of(const std::expected<Parsed, int>& anchor) {
  if (!anchor) {
    support::log::warn(kLogTarget, "cannot parse the adapter's anchor",
                       {{"error", error_text(anchor.error())}});
    return false;
  }
  const auto count = count_extensions(anchor->certificate.get(), kBasicConstraints);
  if (!count || *count != 1) return false;
  unsigned critical = 0;
  unsigned ca = 0;
  int path_length = 0;
  const int rc = gnutls_x509_crt_get_basic_constraints(anchor->certificate.get(), &critical, &ca,
                                                       &path_length);
  return rc >= 0 && ca != 0;
}

std::string thumbprint_of(std::span<const std::uint8_t> der) {
  std::array<std::uint8_t, 32> digest{};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data()) < 0) {
    throw std::bad_alloc();
  }
  std::string text;
  text.reserve(digest.size() * 3 - 1);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) text.push_back(':');
    fmt::format_to(std::back_inserter(text), "{:02X}", digest[i]);
  }
  return text;
}

// One CERTIFICATE block, 64-character lines, every line ended by CR LF.
std::string pem_of(std::span<const std::uint8_t> der) {
  const gnutls_datum_t data = datum_of(der);
  gnutls_datum_t encoded{};
  if (gnutls_pem_base64_encode2("CERTIFICATE", &data, &encoded) < 0) throw std::bad_alloc();
  std::string pem;
  pem.reserve(encoded.size + encoded.size / 32);
  for (unsigned i = 0; i < encoded.size; ++i) {
    const char c = static_cast<char>(encoded.data[i]);
    if (c == '\n') pem.push_back('\r');
    pem.push_back(c);
  }
  gnutls_free(encoded.data);
  return pem;
}

}  // namespace

std::vector<std::string> dns_names(std::span<const std::uint8_t> leaf) {
  return dns_names_of(parse(leaf));
}

bool is_ca(std::span<const std::uint8_t> anchor) {
  return is_ca_of(parse(anchor));
}

std::expected<FetchedCa, Error> inspect(std::span<const velkor::tls::Der> chain,
                                        const velkor::tls::ServerName& server_name) {
  if (chain.empty()) return std::unexpected(Error::NoCertificate{});
  const auto& anchor = chain.back();
  FetchedCa fetched;
  fetched.thumbprint = thumbprint_of(anchor);
  fetched.pem = pem_of(anchor);
  const auto leaf = parse(chain.front());
  fetched.dns_names = dns_names_of(leaf);
  // A leaf that GnuTLS accepts has at most one subjectAltName, so the names just read tell
  // whether it has a DNS name at all.
  fetched.name_valid = valid_for(leaf, fetched.dns_names, server_name);
  // A chain of one certificate is read once for both ends.
  fetched.anchor_is_ca = chain.size() == 1 ? is_ca_of(leaf) : is_ca_of(parse(anchor));
  return fetched;
}

}  // namespace velkor_provisioning::platform::fetch_ca
