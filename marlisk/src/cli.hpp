#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "forward.hpp"
#include "support/cli.hpp"
#include "support/uuid.hpp"
#include "velkor_config/address.hpp"
#include "velkor_config/file.hpp"
#include "velkor_config/tls.hpp"

// marlisk's command line: the definition given to the parser and the record it is parsed into.
namespace marlisk {

// The options of `provision`. Every value has passed its type's text parser.
struct ProvisionArgs {
  std::optional<support::Uuid> id;
  std::optional<velkor_config::Host> address;
  std::optional<velkor_config::Protocol> protocol;
  std::optional<std::uint16_t> port;  // never 0
  std::optional<velkor_config::DnsName> server_name;
  bool remove_server_name = false;
  std::optional<std::filesystem::path> ca_pem_path;
  std::optional<velkor_config::tls::CaPem> ca_pem;
  std::optional<std::string> ca_thumbprint;
  bool system_ca = false;
  std::optional<std::string> name;
  bool remove_name = false;
  std::optional<std::filesystem::path> migrate_from;
  bool force = false;
  bool verify_connection = false;

  // The fifteen options, then the group `ca`.
  static support::cli::Command augment_args(support::cli::Command command);
  static ProvisionArgs from_matches(const support::cli::Matches& matches);

  friend bool operator==(const ProvisionArgs&, const ProvisionArgs&) = default;
};

enum class IdentityCommand { Show, RotateKey };

class CliCommand {
 public:
  struct Wizard {
    // `wizard migrate`: a 3.x probe taken over, from `--from` or the 3.x installer's location.
    struct Migrate {
      std::optional<std::filesystem::path> from;
      friend bool operator==(const Migrate&, const Migrate&) = default;
    };
    std::optional<Migrate> migrate;
    friend bool operator==(const Wizard&, const Wizard&) = default;
  };
  struct Provision {
    ProvisionArgs args;
    friend bool operator==(const Provision&, const Provision&) = default;
  };
  struct Identity {
    IdentityCommand command;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct ConfigTemplate {
    friend bool operator==(const ConfigTemplate&, const ConfigTemplate&) = default;
  };
  struct Check {
    friend bool operator==(const Check&, const Check&) = default;
  };
  // Hidden from the program's help.
  struct Clear {
    std::optional<velkor_provisioning::maintenance::Artifact> artifact;
    friend bool operator==(const Clear&, const Clear&) = default;
  };
  using Kind = std::variant<Wizard, Provision, Identity, ConfigTemplate, Check, Clear>;

  explicit CliCommand(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  Kind& kind() { return kind_; }

  friend bool operator==(const CliCommand&, const CliCommand&) = default;

 private:
  Kind kind_;
};

struct Cli {
  std::optional<std::filesystem::path> config_path;
  std::optional<std::filesystem::path> secret_path;
  CliCommand command;

  // The complete command-line definition.
  static support::cli::Command definition();

  // Parses `args` (the first is the program's path) without printing: the record, or the help,
  // version or usage error that ends the process instead.
  static std::expected<Cli, support::cli::Outcome> try_parse(std::span<const std::string> args);

  // Parses the process's arguments; help, version and usage errors are printed and end the
  // process with status 0 or 2.
  static Cli parse(int argc, const char* const* argv);

  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace marlisk
