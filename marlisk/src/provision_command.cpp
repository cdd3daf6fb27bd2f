#include "provision_command.hpp"

#include <unistd.h>

#include <string>
#include <utility>

#include "output.hpp"
#include "support/os.hpp"
#include "support/text.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/error.hpp"
#include "velkor_provisioning/lib.hpp"

namespace marlisk {

namespace {

using velkor_i18n::key::CliMessage;
using velkor_provisioning::CaTrust;
using velkor_provisioning::Change;
using velkor_provisioning::ProvisioningError;

// Set wins over Remove should both arrive; neither keeps the configured value.
template <class T>
Change<T> change_of(std::optional<T> value, bool remove) {
  if (value) return Change<T>(typename Change<T>::Set{std::move(*value)});
  if (remove) return Change<T>(typename Change<T>::Remove{});
  return Change<T>();
}

// How the options ask the adapter's CA to be trusted, the first that applies: --system-ca,
// --ca-pem, CaPemAndThumbprint for a PEM file together with a thumbprint, --ca-thumbprint,
// --ca-pem-path; none of them keeps the configured CA.
std::expected<CaTrust, ProvisioningError> ca_trust_of(const ProvisionArgs& args) {
  if (args.system_ca) return CaTrust(CaTrust::System{});
  if (args.ca_pem) return CaTrust(CaTrust::Pem{*args.ca_pem});
  if (args.ca_pem_path && args.ca_thumbprint)
    return std::unexpected(ProvisioningError::CaPemAndThumbprint{});
  if (args.ca_thumbprint) return CaTrust(CaTrust::Thumbprint{*args.ca_thumbprint});
  if (args.ca_pem_path) return CaTrust(CaTrust::PemPath{*args.ca_pem_path});
  return CaTrust();
}

// The request the options and the two global paths describe; reads nothing.
std::expected<velkor_provisioning::ProvisionRequest, ProvisioningError> request_of(
    ProvisionArgs args, const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path) {
  auto ca = ca_trust_of(args);
  if (!ca) return std::unexpected(std::move(ca.error()));
  return velkor_provisioning::ProvisionRequest{
      .secret_path = secret_path,
      .config_path = config_path,
      .migrate_from = std::move(args.migrate_from),
      .name = change_of(std::move(args.name), args.remove_name),
      .address = std::move(args.address),
      .server_name = change_of(std::move(args.server_name), args.remove_server_name),
      .ca = std::move(*ca),
      .id = args.id,
      .port = args.port,
      .protocol = args.protocol,
      .force = args.force,
      .verify_connection = args.verify_connection,
  };
}

std::expected<void, support::error::Chain> report_provisioned(
    const velkor_provisioning::Provisioned& provisioned) {
  const auto& identity = provisioned.identity;
  std::string text;
  if (support::os::is_terminal(STDOUT_FILENO)) {
    const std::string config_path = support::text::display(provisioned.config_path);
    const std::string key_path = support::text::display(identity.path);
    text = velkor_i18n::translate(velkor_i18n::key::WizardMessage::ConfigurationWritten,
                                  {{"path", config_path}}) +
           "\n" +
           velkor_i18n::translate(provisioned.identity_created ? CliMessage::IdentityKeyCreated
                                                               : CliMessage::IdentityKeyKept,
                                  {{"path", key_path}}) +
           "\n\n" + identity.access_token_message + "\n";
  } else {
    text = identity.access_token + "\n";
  }
  auto printed = print("access token", text);
  // The warning goes out even when the result could not: the probe cannot connect until it is
  // dealt with.
  if (provisioned.warning) {
    const std::string warning = "\nWarning: " + provisioned.warning->message() + "\n" +
                                velkor_i18n::translate(CliMessage::ServerNameHint) + "\n";
    (void)write_all(STDERR_FILENO, warning);  // nowhere left to report a failure of standard error
  }
  return printed;
}

}  // namespace

asio::awaitable<std::expected<void, support::error::Chain>> provision(
    const velkor_provisioning::Provisioning& platform, ProvisionArgs args,
    const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path) {
  auto request = request_of(std::move(args), config_path, secret_path);
  if (!request) co_return std::unexpected(support::error::Chain(std::move(request.error())));
  // Named before the co_await: g++ 12 copies a temporary argument of a coroutine call bitwise.
  auto pending = platform.provision(std::move(*request));
  auto provisioned = co_await std::move(pending);
  if (!provisioned)
    co_return std::unexpected(support::error::Chain(std::move(provisioned.error())));
  co_return report_provisioned(*provisioned);
}

}  // namespace marlisk
