/*
 * Parses comma-separated filter directives into Directive values. Each piece is a bare level, or
 * an optional target and an optional bracketed span filter with field tests, followed by an
 * optional `=level`. Pieces that fail are turned into notices, so one bad piece never rejects the
 * whole text. Field values are checked for length and long digit runs before being compiled once
 * as ECMAScript regular expressions, which only validates them. A Filter keeps one directive per
 * scope. For an event it picks, among directives without a span, the one whose target is the
 * longest prefix of the event's target, then tests the level against it.
 */
#include "support/log/filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <regex>
#include <utility>

namespace support::log {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Lowercasing covers ASCII only, so bytes of non-ASCII characters must match exactly, whatever
    // the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Letters, digits, '_', ':' and '-'; bytes of non-ASCII characters count as letters.
bool is_target_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || byte >= 0x80;
}

// std::regex compiles recursively, about one stack frame per character of the pattern, so a
// pattern as long as an environment variable may be would exhaust the stack.
constexpr std::size_t kMaxPatternLength = 4096;

// std::regex reads the number of a back-reference or a repeat count into a long without checking
// for overflow; a number of 18 digits always fits.
constexpr std::size_t kMaxNumberDigits = 18;

bool has_overlong_number(std::string_view pattern) {
  std::size_t digits = 0;
  for (const char c : pattern) {
    // The count resets at every non-digit, so only a single unbroken run matters. Nineteen digits
    // in a row are rejected, while two runs of ten separated by a dot pass.
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits > kMaxNumberDigits) return true;
  }
  return false;
}

bool is_field_name_char(char c) {
  return is_target_char(c) && c != ':' && c != '-';
}

std::expected<FieldMatch, DirectiveError> parse_field(std::string_view text) {
  const auto equals = text.find('=');
  // Without '=', substr(0, npos) takes the whole text as the name and the pattern stays empty.
  FieldMatch field{std::string(text.substr(0, equals)), std::nullopt};
  if (field.name.empty()) return std::unexpected(DirectiveError("a field test needs a name"));
  if (!std::ranges::all_of(field.name, is_field_name_char)) {
    return std::unexpected(DirectiveError(fmt::format("`{}` is not a field name", field.name)));
  }
  if (equals != std::string_view::npos) {
    field.pattern = std::string(text.substr(equals + 1));
    if (field.pattern->size() > kMaxPatternLength) {
      return std::unexpected(DirectiveError(
          fmt::format("the value of field `{}` is longer than {} bytes, the limit of a regular "
                      "expression",
                      field.name, kMaxPatternLength)));
    }
    if (has_overlong_number(*field.pattern)) {
      return std::unexpected(DirectiveError(
          fmt::format("the value of field `{}` holds a number of more than {} digits, the limit of "
                      "a regular expression",
                      field.name, kMaxNumberDigits)));
    }
    try {
      // The compiled regex is discarded. Building it only turns a syntax error into a
      // DirectiveError that carries the library's message.
      std::regex(*field.pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return std::unexpected(DirectiveError(fmt::format(
          "the value of field `{}` is not a valid regular expression: {}", field.name, e.what())));
    }
  }
  return field;
}

// The text between '[' and ']': an optional span name, then optional field tests in braces.
std::expected<SpanFilter, DirectiveError> parse_span(std::string_view text) {
  SpanFilter span;
  const auto brace = text.find('{');
  span.name = std::string(text.substr(0, brace));
  if (brace == std::string_view::npos) return span;
  // The closing brace must be the last character and the only '}', so both "{a}b" and "{a}}" are
  // rejected.
  if (text.back() != '}' || text.find('}') != text.size() - 1) {
    return std::unexpected(DirectiveError("the field tests of a span filter end with '}'"));
  }
  // This strips the braces. For "s{a,b=x}" the brace is at 1 and the size is 8, giving substr(2,
  // 5) = "a,b=x".
  const auto fields = text.substr(brace + 1, text.size() - brace - 2);
  std::size_t start = 0;
  // Empty braces yield no fields. Allowing start == size makes a trailing comma produce an empty
  // last piece, so "{a,}" fails in parse_field for lack of a name.
  while (start <= fields.size() && !fields.empty()) {
    auto end = fields.find(',', start);
    if (end == std::string_view::npos) end = fields.size();
    auto field = parse_field(fields.substr(start, end - start));
    if (!field) return std::unexpected(field.error());
    span.fields.push_back(std::move(*field));
    start = end + 1;
  }
  return span;
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  static constexpr std::array filters{LevelFilter::Off,  LevelFilter::Error, LevelFilter::Warn,
                                      LevelFilter::Info, LevelFilter::Debug, LevelFilter::Trace};
  // A single digit indexes the array in order, so "0" is Off and "3" is Info. "6" or "03" fall
  // through to name matching and fail.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
    return filters[static_cast<std::size_t>(text[0] - '0')];
  }
  for (const auto filter : filters) {
    if (equals_ignoring_case(text, name(filter))) return filter;
  }
  return std::nullopt;
}

std::expected<Directive, DirectiveError> parse_directive(std::string_view piece) {
  // A piece that is wholly a level becomes a directive with neither target nor span, which applies
  // to every target.
  if (auto level = parse_level_filter(piece)) return Directive{std::nullopt, std::nullopt, *level};

  Directive directive;
  std::size_t position = 0;
  // The target is the longest leading run of target characters. It stops at '[', '=' or any other
  // byte.
  while (position < piece.size() && is_target_char(piece[position]))
    ++position;
  if (position > 0) directive.target = std::string(piece.substr(0, position));

  if (position < piece.size() && piece[position] == '[') {
    // The first ']' after '[' closes the span, so the text in between cannot itself contain ']'.
    const auto close = piece.find(']', position);
    if (close == std::string_view::npos) {
      return std::unexpected(DirectiveError("the span filter lacks its closing ']'"));
    }
    auto span = parse_span(piece.substr(position + 1, close - position - 1));
    if (!span) return std::unexpected(span.error());
    directive.span = std::move(*span);
    position = close + 1;
  }

  // For example "=info" reaches this point with nothing parsed before '=' and is rejected.
  if (!directive.target && !directive.span) {
    return std::unexpected(DirectiveError(
        "expected a level, a target (letters, digits, '_', ':' and '-') or a span filter"));
  }
  if (position == piece.size()) return directive;
  // After a span filter, only '=' may follow.
  if (piece[position] != '=' && directive.span) {
    return std::unexpected(DirectiveError(
        fmt::format("unexpected `{}` after the span filter", piece.substr(position))));
  }
  if (piece[position] != '=') {
    return std::unexpected(
        DirectiveError(fmt::format("unexpected `{}` after the target; a target contains only "
                                   "letters, digits, '_', ':' and '-'",
                                   piece.substr(position))));
  }
  const auto level_text = piece.substr(position + 1);
  // `target=` with nothing after '=' means every level, as a bare target does.
  if (level_text.empty()) return directive;
  const auto level = parse_level_filter(level_text);
  if (!level) {
    return std::unexpected(DirectiveError(
        fmt::format("`{}` is not a level: expected off, error, warn, info, debug, trace or 0 to 5",
                    level_text)));
  }
  directive.level = *level;
  return directive;
}

DirectiveList parse_directives(std::string_view text) {
  DirectiveList list;
  std::size_t start = 0;
  // Using <= makes the text after the last comma count as a piece. Empty pieces from "a,,b" or a
  // trailing comma are skipped without a notice.
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const auto piece = text.substr(start, end - start);
    if (!piece.empty()) {
      if (auto directive = parse_directive(piece)) {
        list.directives.push_back(std::move(*directive));
      } else {
        list.notices.push_back(
            fmt::format("ignoring `{}`: {}", piece, directive.error().message()));
      }
    }
    start = end + 1;
  }
  return list;
}

// Directives are added in order, so a later directive replaces an earlier one of the same scope.
Filter::Filter(std::vector<Directive> directives) {
  for (auto& directive : directives)
    add(std::move(directive));
}

void Filter::add(Directive directive) {
  // A replacement keeps the old directive's position in the list, rather than moving to the end.
  auto same = std::ranges::find_if(
      directives_, [&](const Directive& held) { return held.same_scope(directive); });
  if (same != directives_.end()) {
    *same = std::move(directive);
  } else {
    directives_.push_back(std::move(directive));
  }
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* decisive = nullptr;
  std::ptrdiff_t decisive_length = -1;
  for (const auto& directive : directives_) {
    if (directive.span) continue;
    // A directive without a target has length 0, which beats the initial -1, so a bare level
    // applies when no target matches. On equal lengths the earlier directive stays decisive.
    const auto length =
        directive.target ? static_cast<std::ptrdiff_t>(directive.target->size()) : 0;
    // The match is a plain byte prefix, so target "app" also covers an event target "application".
    if (directive.target && !target.starts_with(*directive.target)) continue;
    if (length > decisive_length) {
      decisive = &directive;
      decisive_length = length;
    }
  }
  // When no directive applies, the event is disabled.
  return decisive != nullptr && passes(level, decisive->level);
}

}  // namespace support::log
