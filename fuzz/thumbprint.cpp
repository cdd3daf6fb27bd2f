// Comparing thumbprints. The input is the expected thumbprint as typed, then optionally a NUL and
// the DER bytes of the certificate the adapter presented. Normalising twice changes nothing, a
// chain always matches its own thumbprint, and a match pins the very certificate fetched.

#include "velkor_provisioning/thumbprint.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "property.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace {

namespace thumbprint = velkor_provisioning::thumbprint;
using velkor_provisioning::ProvisioningError;

bool is_mismatch(const std::expected<velkor_config::tls::CaPem, ProvisioningError>& result) {
  return !result &&
         std::holds_alternative<ProvisioningError::ThumbprintMismatch>(result.error().kind());
}

// Its callers hand it UTF-8 only: command-line values and terminal answers are both checked.
void check_normalize(std::string_view text) {
  const std::string normal = thumbprint::normalize(text);
  if (!support::text::is_valid_utf8(text)) return;
  fuzz::require(thumbprint::normalize(normal) == normal, "normalising twice changes nothing");
  for (std::size_t at = 0; at < normal.size();) {
    const auto decoded = support::text::decode_utf8(normal, at);
    fuzz::require(decoded.valid && decoded.code_point != U':' &&
                      !support::text::is_white_space(decoded.code_point),
                  "a normalised text is UTF-8 without ':' and white space");
    at += decoded.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view expected = input.substr(0, nul);
  check_normalize(expected);
  if (nul == std::string_view::npos) return 0;

  const std::vector<velkor::tls::Der> chain{velkor::tls::Der(data + nul + 1, data + size)};
  const auto name = velkor::tls::ServerName::parse("adapter.example");
  const auto fetched = velkor_provisioning::platform::fetch_ca::inspect(chain, *name);
  fuzz::require(fetched.has_value(), "a chain with a certificate is inspected");
  check_normalize(fetched->thumbprint);

  fuzz::require(!is_mismatch(thumbprint::verify(*fetched, fetched->thumbprint)),
                "a chain matches its own thumbprint");
  const auto verified = thumbprint::verify(*fetched, expected);
  const bool same = thumbprint::normalize(expected) == thumbprint::normalize(fetched->thumbprint);
  fuzz::require(is_mismatch(verified) == !same,
                "a mismatch is reported exactly when the normalised texts differ");
  if (verified) {
    fuzz::require(verified->certs() == chain, "the pinned CA is the certificate fetched");
  }
  return 0;
}
