#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velkor_config/tls.hpp"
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
template <class P>
std::expected<CaChoice, WizardError> ask_ca(
    const P& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target,
    const std::optional<velkor_config::tls::CaPem>& configured) {
  using velkor_provisioning::CaTrust;
  const auto provisioning_failed = [](ProvisioningError error) {
    return std::unexpected(WizardError::Provisioning{std::move(error)});
  };
  for (;;) {
    auto sources = ca_sources(configured);
    std::vector<std::string> labels;
    for (const auto& source : sources)
      labels.push_back(source.label());
    const auto index =
        ask_choice(terminal, WizardQuestion::CaSource, "ca_source", std::move(labels), 0);
    if (!index) return std::unexpected(index.error());
    if (*index >= sources.size()) return std::unexpected(WizardError::UnexpectedAnswer{});
    auto& source = sources[*index].kind();

    if (auto* keep = std::get_if<CaSource::Keep>(&source)) {
      return CaChoice{CaTrust(CaTrust::Pem{std::move(keep->pem)}),
                      fetch_for_name_check(platform, runtime, terminal, target)};
    }
    if (std::holds_alternative<CaSource::File>(source)) {
      const auto path = ask_parsed<std::filesystem::path>(terminal, WizardQuestion::ServerCaPemPath,
                                                          "ca_path", "");
      if (!path) return std::unexpected(path.error());
      auto pem = velkor_provisioning::read_ca_pem(*path);
      if (!pem) return provisioning_failed(std::move(pem.error()));
      return CaChoice{CaTrust(CaTrust::Pem{std::move(*pem)}),
                      fetch_for_name_check(platform, runtime, terminal, target)};
    }
    auto fetched = runtime.block_on(platform.fetch_ca(target));
    if (!fetched) return provisioning_failed(std::move(fetched.error()));
    auto confirmed = verify_thumbprint(terminal, *fetched);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    if (*confirmed) {
      return CaChoice{CaTrust(CaTrust::Pem{std::move(**confirmed)}), std::move(*fetched)};
    }
  }
}

}  // namespace marlisk::wizard
