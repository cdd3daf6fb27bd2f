/*
 * Checks each kind of typed answer. Required answers go through required, which trims white space
 * and refuses empty text, and then through the type's own parser. Optional answers are trimmed,
 * and empty text becomes no value. Every refusal comes back as a plain message string; or_message
 * turns a parser's error object into its message.
 */
#include "wizard/parse.hpp"

#include "support/text.hpp"
#include "velkor_config/port.hpp"
#include "velkor_i18n/lib.hpp"

namespace marlisk::wizard {

namespace {

// The trimmed answer, or the message for an empty one.
std::expected<std::string_view, std::string> required(std::string_view answer) {
  // Trimming happens before the empty check, so an answer made only of spaces is refused like an
  // empty one.
  const std::string_view trimmed = support::text::trim_white_space(answer);
  if (trimmed.empty()) {
    return std::unexpected(
        velkor_i18n::translate(velkor_i18n::key::WizardMessage::FieldCannotBeEmpty));
  }
  return trimmed;
}

// The value of a parser whose error has message(), or that message.
template <class T, class E>
std::expected<T, std::string> or_message(std::expected<T, E> parsed) {
  // Only the error's message is kept; the error object itself is dropped.
  if (!parsed) return std::unexpected(parsed.error().message());
  return std::move(*parsed);
}

}  // namespace

template <>
std::expected<ProbeIdAnswer, std::string> parse(std::string_view answer) {
  const auto text = required(answer);
  if (!text) return std::unexpected(text.error());
  const auto uuid = support::Uuid::parse(*text);
  if (!uuid) return std::unexpected(uuid.error().message());
  // Uuid::parse accepts the nil UUID, so this check refuses it separately.
  if (uuid->is_nil()) return std::unexpected(std::string("the probe id must not be the nil UUID"));
  return ProbeIdAnswer{*uuid};
}

template <>
std::expected<velkor_config::Host, std::string> parse(std::string_view answer) {
  const auto text = required(answer);
  if (!text) return std::unexpected(text.error());
  return or_message(velkor_config::Host::from_str(*text));
}

template <>
std::expected<Port, std::string> parse(std::string_view answer) {
  const auto text = required(answer);
  if (!text) return std::unexpected(text.error());
  return or_message(velkor_config::parse_port(*text));
}

template <>
std::expected<std::filesystem::path, std::string> parse(std::string_view answer) {
  const auto text = required(answer);
  if (!text) return std::unexpected(text.error());
  // Any non-empty text is accepted as a path; nothing here checks that the path exists.
  return std::filesystem::path(*text);
}

template <>
std::expected<std::optional<std::string>, std::string> optional(std::string_view answer) {
  const std::string_view trimmed = support::text::trim_white_space(answer);
  // Empty text after trimming means no value and is never refused.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

template <>
std::expected<std::optional<velkor_config::DnsName>, std::string> optional(
    std::string_view answer) {
  const std::string_view trimmed = support::text::trim_white_space(answer);
  if (trimmed.empty()) return std::nullopt;
  // Only a non-empty answer is checked as a DNS name, and it is the trimmed text that gets parsed.
  const auto name = velkor_config::DnsName::from_str(trimmed);
  if (!name) return std::unexpected(name.error().message());
  return *name;
}

}  // namespace marlisk::wizard
