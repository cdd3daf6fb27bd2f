/*
 * Formats provisioning errors in two ways. message() gives the text for the user, while debug()
 * gives a structured form with quoted strings for logs. ExistingConfigUnusable boxes a whole
 * ProvisioningError on the heap, which lets an error nest another error of its own type. Both
 * formatters recurse through that box, and source() exposes it. The hand-written copy operations
 * give each copy its own boxed error.
 */
#include "velkor_provisioning/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/overloaded.hpp"
#include "support/text.hpp"

namespace velkor_provisioning {

namespace {

using support::text::display;

// Appended after a newline to both legacy-migration errors, so the user is always shown the two
// ways to go on without migrating.
constexpr std::string_view kMigrationHint =
    "Provision without migrating: `marlisk provision --address <Quarn host>`; to keep the probe in "
    "Quarn, copy the `id:` value from that file and add `--id <id>`";

// Both quoting helpers use the same text quoting, so strings and paths look alike in debug output.
std::string quote_text(std::string_view text) {
  return support::text::quoted(text);
}
std::string quote_path(const std::filesystem::path& path) {
  return support::text::quoted(display(path));
}
// Renders a bool field of the debug form as the bare words true or false.
std::string_view flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace

// Any value other than Read yields "generate", so a new enumerator would silently read as
// "generate".
std::string_view to_string(IdentityOperation operation) {
  return operation == IdentityOperation::Read ? "read" : "generate";
}

// The enumerator's own spelling, for debug(), where to_string gives the lower-case verb used in
// messages.
std::string_view debug(IdentityOperation operation) {
  return operation == IdentityOperation::Read ? "Read" : "Generate";
}

// Takes ownership of the wrapped error by moving it into a fresh heap allocation.
ProvisioningError::ExistingConfigUnusable::ExistingConfigUnusable(ProvisioningError wrapped)
    : source(std::make_unique<ProvisioningError>(std::move(wrapped))) {}
// A deep copy: the copy gets its own boxed error rather than sharing the other's.
ProvisioningError::ExistingConfigUnusable::ExistingConfigUnusable(
    const ExistingConfigUnusable& other)
    : source(std::make_unique<ProvisioningError>(*other.source)) {}
ProvisioningError::ExistingConfigUnusable::ExistingConfigUnusable(
    ExistingConfigUnusable&&) noexcept = default;
// The self-assignment check keeps an object from reallocating its box while copying from itself.
ProvisioningError::ExistingConfigUnusable& ProvisioningError::ExistingConfigUnusable::operator=(
    const ExistingConfigUnusable& other) {
  if (this != &other) source = std::make_unique<ProvisioningError>(*other.source);
  return *this;
}
ProvisioningError::ExistingConfigUnusable& ProvisioningError::ExistingConfigUnusable::operator=(
    ExistingConfigUnusable&&) noexcept = default;
ProvisioningError::ExistingConfigUnusable::~ExistingConfigUnusable() = default;

// These special members are defined here, where ProvisioningError is a complete type. The boxed
// source inside ExistingConfigUnusable needs that complete type in order to copy and destroy it.
ProvisioningError::ProvisioningError(const ProvisioningError& other) = default;
ProvisioningError::ProvisioningError(ProvisioningError&& other) noexcept = default;
ProvisioningError& ProvisioningError::operator=(const ProvisioningError& other) = default;
ProvisioningError& ProvisioningError::operator=(ProvisioningError&& other) noexcept = default;
ProvisioningError::~ProvisioningError() = default;

std::string ProvisioningError::message() const {
  return std::visit(
      support::Overloaded{
          [](const ConfigMissing& e) {
            return fmt::format("there is no configuration at {}", display(e.path));
          },
          [](const ExistingConfigUnusable& e) {
            // The wrapped error's own message comes first, then the advice after a newline, so the
            // user reads the cause before the remedy.
            return fmt::format(
                "{}\nIts settings cannot be kept. Fix the file, or re-provision with `--force`: "
                "a new configuration and key, so Quarn needs the new access token (`--id` keeps "
                "the probe id)",
                e.source->message());
          },
          [](const ConfigUnreadable& e) {
            return fmt::format("could not read the configuration at {}: {}", display(e.path),
                               e.message);
          },
          [](const ConfigInvalid& e) {
            // The config parser's own message() supplies all its problems in a single text after
            // the path.
            return fmt::format("{}: {}", display(e.path), e.problems.message());
          },
          [](const ConfigNotWritten& e) {
            return fmt::format("could not write the configuration to {}: {}", display(e.path),
                               e.message);
          },
          [](const NoWellKnownPath&) -> std::string {
            return "this platform has no well-known configuration location";
          },
          [](const AdapterUnreachable& e) {
            return fmt::format("could not reach the adapter at {}: {}", e.address, e.message);
          },
          [](const ThumbprintMismatch& e) {
            return fmt::format("the certificate thumbprint does not match: expected {}, got {}",
                               e.expected, e.fetched);
          },
          [](const CaPemAndThumbprint&) -> std::string {
            return "give either a CA PEM file or a CA thumbprint, not both";
          },
          [](const CaPemUnreadable& e) {
            return fmt::format("could not read the CA certificate {}: {}", display(e.path),
                               e.message);
          },
          [](const CaPemInvalid& e) {
            return fmt::format("{}: {}", display(e.path), e.error.message());
          },
          [](const AnchorNotCa&) -> std::string {
            return "the adapter presents no CA certificate to pin: its chain ends in a server "
                   "certificate. Configure the adapter to send its CA, or pass the CA with "
                   "--ca-pem-path";
          },
          [](const InvalidFetchedCa& e) {
            return fmt::format("the fetched CA certificate is unusable: {}", e.error.message());
          },
          [](const ServerNameMismatch& e) {
            // An empty list reads as "no DNS names" instead of nothing. Two names a and b read as
            // "a, b".
            const std::string names = e.dns_names.empty()
                                          ? "no DNS names"
                                          : fmt::format("{}", fmt::join(e.dns_names, ", "));
            return fmt::format(
                "the adapter certificate is not valid for {}; it names {}. Set the server name to "
                "the one Quarn's certificate was issued for",
                e.name, names);
          },
          [](const EmptyName&) -> std::string { return "the probe name must not be empty"; },
          [](const NilProbeId&) -> std::string { return "the probe id must not be the nil UUID"; },
          [](const IdAndMigrateFrom&) -> std::string {
            return "give either a probe id or a 3.x configuration to migrate it from, not both";
          },
          [](const NoAddress&) -> std::string {
            return "there is no usable configuration to keep the address from: give it with "
                   "`--address <Quarn host>`";
          },
          [](const LegacyUnreadable& e) {
            // The read failure's text is followed on a new line by the migration hint.
            return fmt::format("could not read the 3.x configuration {}: {}\n{}", display(e.path),
                               e.message, kMigrationHint);
          },
          [](const LegacyNoProbeId& e) {
            return fmt::format("the 3.x configuration {} has no valid probe id\n{}",
                               display(e.path), kMigrationHint);
          },
          [](const NoIdentity& e) {
            return fmt::format("no probe identity exists at {}", display(e.path));
          },
          [](const IdentityFailed& e) {
            // to_string turns the operation into a verb, for example "could not read the probe
            // identity at …".
            return fmt::format("could not {} the probe identity at {}: {}", to_string(e.operation),
                               display(e.path), e.message);
          },
          [](const ServiceControl& e) {
            return fmt::format("the service operation failed: {}", e.message);
          },
          [](const Unsupported& e) {
            return fmt::format("{} is not supported on this platform", e.operation);
          },
      },
      kind());
}

// Each case is written as its name followed by its fields in braces. Strings and paths are quoted,
// and nested errors use their own debug(). The doubled braces in the format strings print literal
// braces.
std::string ProvisioningError::debug() const {
  return std::visit(
      support::Overloaded{
          [](const ConfigMissing& e) {
            return fmt::format("ConfigMissing {{ path: {} }}", quote_path(e.path));
          },
          [](const ExistingConfigUnusable& e) {
            // Recurses into the boxed error, so a nested error appears in full inside the outer
            // one.
            return fmt::format("ExistingConfigUnusable {{ source: {} }}", e.source->debug());
          },
          [](const ConfigUnreadable& e) {
            return fmt::format("ConfigUnreadable {{ path: {}, message: {} }}", quote_path(e.path),
                               quote_text(e.message));
          },
          [](const ConfigInvalid& e) {
            return fmt::format("ConfigInvalid {{ path: {}, problems: {} }}", quote_path(e.path),
                               e.problems.debug());
          },
          [](const ConfigNotWritten& e) {
            return fmt::format(
                "ConfigNotWritten {{ path: {}, message: {}, permission_denied: {} }}",
                quote_path(e.path), quote_text(e.message), flag(e.permission_denied));
          },
          [](const NoWellKnownPath&) -> std::string { return "NoWellKnownPath"; },
          [](const AdapterUnreachable& e) {
            return fmt::format("AdapterUnreachable {{ address: {}, message: {} }}",
                               quote_text(e.address), quote_text(e.message));
          },
          [](const ThumbprintMismatch& e) {
            return fmt::format("ThumbprintMismatch {{ expected: {}, fetched: {} }}",
                               quote_text(e.expected), quote_text(e.fetched));
          },
          [](const CaPemAndThumbprint&) -> std::string { return "CaPemAndThumbprint"; },
          [](const CaPemUnreadable& e) {
            return fmt::format("CaPemUnreadable {{ path: {}, message: {} }}", quote_path(e.path),
                               quote_text(e.message));
          },
          [](const CaPemInvalid& e) {
            return fmt::format("CaPemInvalid {{ path: {}, error: {} }}", quote_path(e.path),
                               e.error.debug());
          },
          [](const AnchorNotCa&) -> std::string { return "AnchorNotCa"; },
          [](const InvalidFetchedCa& e) {
            return fmt::format("InvalidFetchedCa({})", e.error.debug());
          },
          [](const ServerNameMismatch& e) {
            // Quotes each name on its own, so names containing commas stay readable inside the
            // list.
            std::vector<std::string> names;
            for (const auto& name : e.dns_names)
              names.push_back(quote_text(name));
            return fmt::format("ServerNameMismatch {{ name: {}, dns_names: [{}] }}",
                               quote_text(e.name), fmt::join(names, ", "));
          },
          [](const EmptyName&) -> std::string { return "EmptyName"; },
          [](const NilProbeId&) -> std::string { return "NilProbeId"; },
          [](const IdAndMigrateFrom&) -> std::string { return "IdAndMigrateFrom"; },
          [](const NoAddress&) -> std::string { return "NoAddress"; },
          [](const LegacyUnreadable& e) {
            return fmt::format("LegacyUnreadable {{ path: {}, message: {} }}", quote_path(e.path),
                               quote_text(e.message));
          },
          [](const LegacyNoProbeId& e) {
            return fmt::format("LegacyNoProbeId {{ path: {} }}", quote_path(e.path));
          },
          [](const NoIdentity& e) {
            return fmt::format("NoIdentity {{ path: {} }}", quote_path(e.path));
          },
          [](const IdentityFailed& e) {
            // The call is qualified because, inside this member function, the unqualified name
            // debug would find ProvisioningError::debug and not the free function for
            // IdentityOperation.
            return fmt::format(
                "IdentityFailed {{ operation: {}, path: {}, message: {}, permission_denied: {} }}",
                velkor_provisioning::debug(e.operation), quote_path(e.path), quote_text(e.message),
                flag(e.permission_denied));
          },
          [](const ServiceControl& e) {
            return fmt::format("ServiceControl {{ message: {} }}", quote_text(e.message));
          },
          [](const Unsupported& e) {
            return fmt::format("Unsupported {{ operation: {} }}", quote_text(e.operation));
          },
      },
      kind());
}

// Only ExistingConfigUnusable carries a source; every other case yields null. The pointer stays
// owned by this error and is valid only while the error lives.
const ProvisioningError* ProvisioningError::source() const {
  const auto* unusable = std::get_if<ExistingConfigUnusable>(&kind());
  return unusable != nullptr ? unusable->source.get() : nullptr;
}

}  // namespace velkor_provisioning
