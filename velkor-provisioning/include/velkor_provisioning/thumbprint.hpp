#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "velkor_config/tls.hpp"
#include "velkor_provisioning/error.hpp"
#include "velkor_provisioning/fetched_ca.hpp"

// Comparing a fetched chain's thumbprint with the one the administrator expects.
namespace velkor_provisioning::thumbprint {

// The text without white space and ':', every other character lower-cased: a thumbprint pasted
// in any case, with or without separators and split over lines, becomes 64 hexadecimal digits.
std::string normalize(std::string_view text);

// The chain's last certificate as the CA to pin, once its thumbprint matches `expected`:
// ThumbprintMismatch (the normalised texts) before AnchorNotCa, then InvalidFetchedCa when it
// cannot serve as a trust anchor.
std::expected<velkor_config::tls::CaPem, ProvisioningError> verify(const FetchedCa& fetched,
                                                                   std::string_view expected);

}  // namespace velkor_provisioning::thumbprint
