#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "forward.hpp"
#include "velkor_config/tls.hpp"
#include "velkor_provisioning/fetched_ca.hpp"
#include "velkor_provisioning/lib.hpp"
#include "wizard/steps.hpp"

// Where the adapter's CA certificate comes from when the system store is not wanted, and the
// confirmation of a fetched certificate by its thumbprint.
namespace marlisk::wizard {

// An entry of the CA source list.
class CaSource {
 public:
  // The configured CA certificate, offered only when there is one.
  struct Keep {
    velkor_config::tls::CaPem pem;
  };
  // The adapter's own chain, trusted once its thumbprint is confirmed.
  struct Fetch {};
  // A PEM file.
  struct File {};
  using Kind = std::variant<Keep, Fetch, File>;

  explicit CaSource(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }

  // The entry's text in the current locale.
  std::string label() const;

 private:
  Kind kind_;
};

// The list in the order shown: Keep (with a copy of the configured CA), Fetch, File.
std::vector<CaSource> ca_sources(const std::optional<velkor_config::tls::CaPem>& configured);

// What the CA dialogue decided: always a CA PEM to trust, and the adapter's chain when one was
// fetched, for the name check.
struct CaChoice {
  velkor_provisioning::CaTrust trust;
  std::optional<velkor_provisioning::FetchedCa> fetched;
};

// Shows the fetched thumbprint and asks for the one the administrator expects until it matches:
// the confirmed CA, or none when the administrator skips or the chain's last certificate cannot
// be pinned.
std::expected<std::optional<velkor_config::tls::CaPem>, WizardError> verify_thumbprint(
    Terminal terminal, const velkor_provisioning::FetchedCa& fetched);

// Asks where the CA comes from until an entry yields one; a rejected fetched certificate shows the
// list again. A failed fetch or an unusable file ends the run.
std::expected<CaChoice, WizardError> ask_ca(
    const velkor_provisioning::Provisioning& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target,
    const std::optional<velkor_config::tls::CaPem>& configured);

}  // namespace marlisk::wizard
