#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/uuid.hpp"
#include "velkor_config/address.hpp"

// The rules that check the wizard's answers. Each takes the answer as typed and gives the value
// or the message to show while the question stays open. Every rule first trims Unicode white
// space from both ends.
namespace marlisk::wizard {

// A probe id typed as an answer: never the nil UUID.
struct ProbeIdAnswer {
  support::Uuid id;
  friend bool operator==(const ProbeIdAnswer&, const ProbeIdAnswer&) = default;
};

// The adapter port, never 0.
using Port = std::uint16_t;

// A required answer: an empty one gives the catalogue's "cannot be empty" text.
template <class T>
std::expected<T, std::string> parse(std::string_view answer);

template <>
std::expected<ProbeIdAnswer, std::string> parse(std::string_view answer);
template <>
std::expected<velkor_config::Host, std::string> parse(std::string_view answer);
template <>
std::expected<Port, std::string> parse(std::string_view answer);
template <>
std::expected<std::filesystem::path, std::string> parse(std::string_view answer);

// An optional answer: an empty one means no value and is never refused.
template <class T>
std::expected<std::optional<T>, std::string> optional(std::string_view answer);

template <>
std::expected<std::optional<std::string>, std::string> optional(std::string_view answer);
template <>
std::expected<std::optional<velkor_config::DnsName>, std::string> optional(std::string_view answer);

}  // namespace marlisk::wizard
