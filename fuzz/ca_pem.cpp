// CA certificates as PEM text. The normalised text is what the configuration stores, so it must
// read back as itself, with the same certificates.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "property.hpp"
#include "velkor_config/tls.hpp"

namespace {

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velkor_config::tls::CaPem;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto pem = CaPem::from_str(text);
  if (!pem) {
    (void)pem.error().message();
    (void)pem.error().debug();
    return 0;
  }
  fuzz::require(!pem->certs().empty(), "a CA PEM holds a certificate");
  fuzz::require(count(pem->text(), "-----BEGIN CERTIFICATE-----\n") == pem->certs().size(),
                "the normalised text has one block per certificate");
  const auto again = CaPem::from_str(pem->text());
  fuzz::require(again.has_value() && again->text() == pem->text() && again->certs() == pem->certs(),
                "the normalised text reads back as the same text and certificates");
  return 0;
}
