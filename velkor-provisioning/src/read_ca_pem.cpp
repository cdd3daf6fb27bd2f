/*
 * Reads a CA PEM file synchronously and parses it. A read failure becomes CaPemUnreadable and a
 * parse failure becomes CaPemInvalid, both carrying the path.
 */
#include "platform/read_text.hpp"
#include "velkor_provisioning/lib.hpp"

namespace velkor_provisioning {

std::expected<velkor_config::tls::CaPem, ProvisioningError> read_ca_pem(
    const std::filesystem::path& path) {
  auto text = platform::read_text(path);
  if (!text)
    return std::unexpected(ProvisioningError::CaPemUnreadable{path, text.error().message()});
  auto pem = velkor_config::tls::CaPem::from_str(*text);
  if (!pem) return std::unexpected(ProvisioningError::CaPemInvalid{path, std::move(pem.error())});
  return std::move(*pem);
}

}  // namespace velkor_provisioning
