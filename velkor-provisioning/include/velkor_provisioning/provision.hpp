#pragma once

#include <optional>

#include "velkor_provisioning/error.hpp"
#include "velkor_provisioning/lib.hpp"

// The one provisioning step behind the provision command, the wizard and the migration. It calls
// the other operations only through the interface, so every implementation shares it and a test
// can hand it a platform whose network operations are observed or replaced.
namespace velkor_provisioning {

// The request's contradictions, found before anything is read.
std::optional<ProvisioningError> contradiction(const ProvisionRequest& request);

// ServerNameMismatch when the fetched leaf certificate is not valid for the target's verified
// name, listing the names it carries.
std::optional<ProvisioningError> name_mismatch(const ConnectionTarget& target, FetchedCa fetched);

// Checks the request, settles the configuration, the adapter's CA trust and, when asked, the
// connection, then writes the configuration and keeps or creates the identity key. Nothing is
// written before every check and network step has passed; the configuration is written before
// the key.
Pending<Provisioned> provision(const Provisioning& platform, ProvisionRequest request);

}  // namespace velkor_provisioning
