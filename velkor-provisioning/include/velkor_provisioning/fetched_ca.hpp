#pragma once

#include <string>
#include <vector>

namespace velkor_provisioning {

// The chain an adapter presented, looked at without verifying it.
struct FetchedCa {
  std::string thumbprint;              // SHA-256 of the last certificate, "AB:CD:..."
  std::string pem;                     // that last certificate
  std::vector<std::string> dns_names;  // of the leaf certificate
  bool name_valid = false;             // the leaf is valid for the target's verified name
  bool anchor_is_ca = false;           // the last certificate is a CA certificate
};

}  // namespace velkor_provisioning
