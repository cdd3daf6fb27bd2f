#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forward.hpp"
#include "paths.hpp"
#include "support/uuid.hpp"
#include "velkor_config/address.hpp"
#include "velkor_i18n/key.hpp"
#include "velkor_provisioning/fetched_ca.hpp"
#include "wizard/ask.hpp"
#include "wizard/error.hpp"

// The steps that the wizard, its CA dialogue and the migration share. Each provisioning operation
// is driven to its end on the runtime before the next question is asked.
namespace marlisk::wizard {

using support::runtime::Runtime;
using velkor_i18n::key::WizardMessage;
using velkor_provisioning::ProvisioningError;

// One line of the dialogue on its terminal, between the questions. A failed write is not reported
// here: the next question writes to the same terminal and ends the run with it.
void say(Terminal terminal, std::string_view text);

// One line of progress on standard output, beside the results. A failed write is not reported
// here: the final text goes to the same place and reports it.
void progress(std::string_view text);

// The configuration file: --config-path, else the platform's well-known place.
std::expected<std::filesystem::path, WizardError> config_path(
    const velkor_provisioning::Provisioning& platform, const Paths& paths);

// The adapter's chain for checking the names on its certificate; a failed fetch is only
// reported, and the run goes on without the chain.
std::optional<velkor_provisioning::FetchedCa> fetch_for_name_check(
    const velkor_provisioning::Provisioning& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target);

// The default of the server-name question after a failed name check: the configured server name;
// else, when the CA is not the system store's and the certificate names exactly one DNS name,
// that name; else none (the empty text).
std::string server_name_default(const std::vector<std::string>& names,
                                const std::optional<velkor_config::DnsName>& configured,
                                bool ca_not_from_system_store);

// Says that the certificate is not valid for the address and which names it carries, then asks
// for the server name.
std::expected<std::optional<velkor_config::DnsName>, WizardError> ask_server_name_for(
    Terminal terminal, std::string_view address, const std::vector<std::string>& names,
    std::string_view default_text);

// Whether to replace the identity key: asked only when a key exists, and no by default.
std::expected<bool, WizardError> ask_regenerate(const velkor_provisioning::Provisioning& platform,
                                                Runtime& runtime, Terminal terminal,
                                                const Paths& paths, support::Uuid probe_id);

}  // namespace marlisk::wizard
