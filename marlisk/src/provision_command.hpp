#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "cli.hpp"
#include "support/error.hpp"
#include "velkor_provisioning/error.hpp"
#include "velkor_provisioning/lib.hpp"

// `provision`: one provisioning step described wholly by the command line.
namespace marlisk {

// How the options ask the adapter's CA to be trusted, the first that applies: --system-ca,
// --ca-pem, CaPemAndThumbprint for a PEM file together with a thumbprint, --ca-thumbprint,
// --ca-pem-path; none of them keeps the configured CA.
std::expected<velkor_provisioning::CaTrust, velkor_provisioning::ProvisioningError> ca_trust_of(
    const ProvisionArgs& args);

// The request the options and the two global paths describe; reads nothing.
std::expected<velkor_provisioning::ProvisionRequest, velkor_provisioning::ProvisioningError>
request_of(ProvisionArgs args, const std::optional<std::filesystem::path>& config_path,
           const std::optional<std::filesystem::path>& secret_path);

// At a terminal, where the configuration and the key are and the access-token text; otherwise
// the bare token alone, for scripts. A warning follows on standard error with the server-name
// hint.
std::expected<void, support::error::Chain> report_provisioned(
    const velkor_provisioning::Provisioned& provisioned);

template <class P>
asio::awaitable<std::expected<void, support::error::Chain>> provision(
    const P& platform, ProvisionArgs args, const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path) {
  auto request = request_of(std::move(args), config_path, secret_path);
  if (!request) co_return std::unexpected(support::error::Chain(std::move(request.error())));
  auto pending = platform.provision(std::move(*request));
  auto provisioned = co_await std::move(pending);
  if (!provisioned)
    co_return std::unexpected(support::error::Chain(std::move(provisioned.error())));
  co_return report_provisioned(*provisioned);
}

}  // namespace marlisk
