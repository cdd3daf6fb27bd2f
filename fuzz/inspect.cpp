// The facts read from a chain that a peer presented, unverified. The input is a server name, a
// line feed, then the chain: each certificate as a two-byte big-endian length and that many
// bytes (the last may be cut short). Whatever the bytes, the pinned CA is the chain's last
// certificate: the thumbprint is its SHA-256 and the PEM text holds exactly its bytes.

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "property.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace {

namespace fetch_ca = velkor_provisioning::platform::fetch_ca;

std::vector<velkor::tls::Der> chain_of(std::span<const std::uint8_t> bytes) {
  std::vector<velkor::tls::Der> chain;
  while (bytes.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(bytes[0] * 256u + bytes[1], bytes.size() - 2);
    chain.emplace_back(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    bytes = bytes.subspan(2 + length);
  }
  return chain;
}

std::string sha256_text(const velkor::tls::Der& der) {
  std::array<std::uint8_t, 32> digest{};
  fuzz::require(gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data()) == 0,
                "SHA-256 is available");
  return fmt::format("{:02X}", fmt::join(digest, ":"));
}

// The bytes inside the one CERTIFICATE block of a PEM text, or nothing when it has none.
std::vector<std::uint8_t> pem_bytes(const std::string& pem) {
  const gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                            static_cast<unsigned>(pem.size())};
  gnutls_datum_t der{};
  if (gnutls_pem_base64_decode2("CERTIFICATE", &text, &der) < 0) return {};
  std::vector<std::uint8_t> bytes(der.data, der.data + der.size);
  gnutls_free(der.data);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto feed = input.find('\n');
  const std::string_view name_text = input.substr(0, feed);
  const auto chain = feed == std::string_view::npos
                         ? std::vector<velkor::tls::Der>()
                         : chain_of(std::span(data, size).subspan(feed + 1));
  auto name = velkor::tls::ServerName::parse(name_text);
  if (!name) name = velkor::tls::ServerName::parse("adapter.example");

  const auto fetched = fetch_ca::inspect(chain, *name);
  if (chain.empty()) {
    fuzz::require(
        !fetched && std::holds_alternative<fetch_ca::Error::NoCertificate>(fetched.error().kind()),
        "an empty chain is the one error");
    return 0;
  }
  fuzz::require(fetched.has_value(), "a chain with a certificate is inspected");
  fuzz::require(fetched->thumbprint.size() == 95, "a thumbprint is 95 characters");
  fuzz::require(fetched->thumbprint == sha256_text(chain.back()),
                "the thumbprint is the upper-case SHA-256 of the last certificate");
  fuzz::require(pem_bytes(fetched->pem) == chain.back(),
                "the PEM text holds the last certificate's bytes");
  return 0;
}
