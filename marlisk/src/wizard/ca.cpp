#include "wizard/ca.hpp"

#include "support/overloaded.hpp"
#include "velkor_provisioning/thumbprint.hpp"

namespace marlisk::wizard {

std::string CaSource::label() const {
  return velkor_i18n::translate(
      std::visit(support::Overloaded{
                     [](const Keep&) { return WizardMessage::CaSourceChoiceKeep; },
                     [](const Fetch&) { return WizardMessage::CaSourceChoiceFetch; },
                     [](const File&) { return WizardMessage::CaSourceChoiceFile; },
                 },
                 kind_));
}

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
  for (;;) {
    const auto expected =
        ask_optional<std::string>(terminal, WizardQuestion::FetchThumbprint, "thumbprint", "");
    if (!expected) return std::unexpected(expected.error());
    if (!*expected) {
      say(terminal, velkor_i18n::translate(WizardMessage::ThumbprintSkipWarning));
      const auto skip = ask_confirm(terminal, WizardQuestion::SkipThumbprint, "skip", true);
      if (!skip) return std::unexpected(skip.error());
      if (*skip) return Confirmed();
      continue;
    }
    auto pinned = velkor_provisioning::thumbprint::verify(fetched, **expected);
    if (pinned) return Confirmed(std::move(*pinned));
    say(terminal, pinned.error().message());
    // A typo can be corrected; a chain that cannot be pinned needs another source.
    if (!pinned.error().is<ProvisioningError::ThumbprintMismatch>()) {
      return Confirmed();
    }
  }
}

}  // namespace marlisk::wizard
