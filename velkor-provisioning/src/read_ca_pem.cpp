#include "platform/read_text.hpp"
#include "velkor_provisioning/lib.hpp"

namespace velkor_provisioning {

std::expected<velkor_config::tls::CaPem, ProvisioningError> read_ca_pem(
    const std::filesystem::path& path) {
  using E = ProvisioningError;
  auto text = platform::read_text(path);
  if (!text) return std::unexpected(E(E::CaPemUnreadable{path, text.error().message()}));
  auto pem = velkor_config::tls::CaPem::from_str(*text);
  if (!pem) return std::unexpected(E(E::CaPemInvalid{path, std::move(pem.error())}));
  return std::move(*pem);
}

}  // namespace velkor_provisioning
