/*
 * Lets the wizard choose the adapter's CA. ask_ca builds the list with ca_sources, shows the
 * translated labels through ask_choice and acts on the chosen variant. Keep and File return a PEM
 * at once, together with fetch_for_name_check's result. Fetch downloads the chain through the
 * runtime and passes it to verify_thumbprint, and the list is shown again whenever that yields no
 * CA.
 */
#include "wizard/ca.hpp"

#include <filesystem>
#include <utility>

#include "support/overloaded.hpp"
#include "support/runtime.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/thumbprint.hpp"

namespace marlisk::wizard {

std::string CaSource::label() const {
  // std::visit picks the message key for the variant, and a single translate call turns it into
  // text.
  return velkor_i18n::translate(
      std::visit(support::Overloaded{
                     [](const Keep&) { return WizardMessage::CaSourceChoiceKeep; },
                     [](const Fetch&) { return WizardMessage::CaSourceChoiceFetch; },
                     [](const File&) { return WizardMessage::CaSourceChoiceFile; },
                 },
                 kind_));
}

// Fetch and File are always appended, so the list has two or three entries. Index 0 is Keep when a
// CA is configured and Fetch otherwise, and ask_ca opens with index 0 marked.
std::vector<CaSource> ca_sources(const std::optional<velkor_config::tls::CaPem>& configured) {
  std::vector<CaSource> sources;
  if (configured) sources.emplace_back(CaSource::Keep{*configured});
  sources.emplace_back(CaSource::Fetch{});
  sources.emplace_back(CaSource::File{});
  return sources;
}

std::expected<std::optional<velkor_config::tls::CaPem>, WizardError> verify_thumbprint(
    Terminal terminal, const velkor_provisioning::FetchedCa& fetched) {
  using Confirmed = std::optional<velkor_config::tls::CaPem>;
  say(terminal, velkor_i18n::translate(WizardMessage::FetchedCertificateThumbprint,
                                       {{"thumbprint", fetched.thumbprint}}));
  // Each pass asks for one thumbprint. The loop ends on a match, a confirmed skip, a chain that
  // cannot be pinned, or a prompt failure.
  for (;;) {
    const auto expected =
        ask_optional<std::string>(terminal, WizardQuestion::FetchThumbprint, "thumbprint", "");
    if (!expected) return std::unexpected(expected.error());
    // A blank answer means no thumbprint was given. The warning is shown, confirming the skip (the
    // default) returns no CA, and declining asks for the thumbprint again.
    if (!*expected) {
      say(terminal, velkor_i18n::translate(WizardMessage::ThumbprintSkipWarning));
      const auto skip = ask_confirm(terminal, WizardQuestion::SkipThumbprint, "skip", true);
      if (!skip) return std::unexpected(skip.error());
      if (*skip) return Confirmed();
      continue;
    }
    // On success the returned PEM is the one confirmed. Any error message is shown before deciding
    // whether to ask again.
    auto pinned = velkor_provisioning::thumbprint::verify(fetched, **expected);
    if (pinned) return Confirmed(std::move(*pinned));
    say(terminal, pinned.error().message());
    // A typo can be corrected; a chain that cannot be pinned needs another source.
    if (!pinned.error().is<ProvisioningError::ThumbprintMismatch>()) {
      return Confirmed();
    }
  }
}

std::expected<CaChoice, WizardError> ask_ca(
    const velkor_provisioning::Provisioning& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target,
    const std::optional<velkor_config::tls::CaPem>& configured) {
  using velkor_provisioning::CaTrust;
  // Wraps a platform failure as WizardError::Provisioning. Both a failed fetch and an unreadable
  // file end the dialogue through it.
  const auto provisioning_failed = [](ProvisioningError error) {
    return std::unexpected(WizardError::Provisioning{std::move(error)});
  };
  for (;;) {
    // The list and labels are rebuilt on every pass, so the list shown after a rejected fetch is
    // the same as the first one.
    auto sources = ca_sources(configured);
    std::vector<std::string> labels;
    for (const auto& source : sources)
      labels.push_back(source.label());
    const auto index =
        ask_choice(terminal, WizardQuestion::CaSource, "ca_source", std::move(labels), 0);
    if (!index) return std::unexpected(index.error());
    // A position past the list is rejected as UnexpectedAnswer before it is used to index
    // `sources`.
    if (*index >= sources.size()) return std::unexpected(WizardError::UnexpectedAnswer{});
    // The reference is into `sources`, which lives until the end of this pass.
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
    // Only Fetch reaches this point. block_on runs the fetch on the runtime and waits for it, and
    // the fetched chain is kept for the name check.
    auto fetched = runtime.block_on(platform.fetch_ca(target));
    if (!fetched) return provisioning_failed(std::move(fetched.error()));
    auto confirmed = verify_thumbprint(terminal, *fetched);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    // When no CA is confirmed (skipped, or the chain cannot be pinned), the loop shows the source
    // list again instead of returning without a CA.
    if (*confirmed) {
      return CaChoice{CaTrust(CaTrust::Pem{std::move(**confirmed)}), std::move(*fetched)};
    }
  }
}

}  // namespace marlisk::wizard
