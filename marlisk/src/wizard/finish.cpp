/*
 * Turns the settled answers into one provisioning request, runs it to its end on the runtime and
 * builds the closing text from the result. Optional answers become keep-or-set changes, so a blank
 * name or server name leaves the configured value alone.
 */
#include "wizard/finish.hpp"

#include <utility>

#include "support/runtime.hpp"
#include "support/text.hpp"
#include "velkor_i18n/lib.hpp"

namespace marlisk::wizard {

namespace {

// An empty optional becomes the default Change, which keeps what is configured; a value becomes
// Set. For example, a name left blank gives Change(), and the existing name survives.
template <class T>
velkor_provisioning::Change<T> set_or_keep(std::optional<T> answer) {
  using Change = velkor_provisioning::Change<T>;
  if (!answer) return Change();
  return Change(typename Change::Set{std::move(*answer)});
}

}  // namespace

std::expected<std::string, WizardError> finish(const velkor_provisioning::Provisioning& platform,
                                               support::runtime::Runtime& runtime,
                                               const Paths& paths,
                                               std::filesystem::path config_path, Answers answers,
                                               std::string_view closing) {
  // migrate_from is never set here and verify_connection is false. Any connection test happens
  // during the questions, not in this request.
  velkor_provisioning::ProvisionRequest request{
      .secret_path = paths.secret_path,
      .config_path = std::move(config_path),
      .migrate_from = std::nullopt,
      .name = set_or_keep(std::move(answers.name)),
      .address = std::move(answers.address),
      .server_name = set_or_keep(std::move(answers.server_name)),
      .ca = std::move(answers.ca),
      .id = answers.id,
      .port = answers.port,
      .protocol = answers.protocol,
      .force = answers.force,
      .verify_connection = false,
  };
  // block_on waits for the provisioning to finish. A failure is wrapped as the Provisioning case,
  // so its causes reach the chain through append_sources.
  auto provisioned = runtime.block_on(platform.provision(std::move(request)));
  if (!provisioned)
    return std::unexpected(WizardError::Provisioning{std::move(provisioned.error())});
  // The path in the text comes from the result, not the argument, so it names the file that was
  // written.
  return velkor_i18n::translate(velkor_i18n::key::WizardMessage::ConfigurationWritten,
                                {{"path", support::text::display(provisioned->config_path)}}) +
         "\n\n" + provisioned->identity.access_token_message + "\n" + std::string(closing);
}

}  // namespace marlisk::wizard
