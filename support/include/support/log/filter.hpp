#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

// Per-target filter directives, written as `level`, `target`, `target=level` or
// `target[span{field=value}]=level`, and the filter they make.
namespace support::log {

// A field test of a span filter: the field's name and, optionally, a regular expression that its
// value must match.
struct FieldMatch {
  std::string name;
  std::optional<std::string> pattern;

  bool operator==(const FieldMatch&) const = default;
};

// The part of a directive between '[' and ']': a span name (empty when only fields are given)
// and field tests.
struct SpanFilter {
  std::string name;
  std::vector<FieldMatch> fields;

  bool operator==(const SpanFilter&) const = default;
};

struct Directive {
  std::optional<std::string> target;  // none: every target
  std::optional<SpanFilter> span;     // set: the directive applies only inside matching spans
  LevelFilter level = LevelFilter::Trace;

  // Two directives for the same target and span filter: the later one replaces the earlier.
  bool same_scope(const Directive& other) const {
    return target == other.target && span == other.span;
  }
};

class DirectiveError {
 public:
  explicit DirectiveError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }

 private:
  std::string text_;
};

// Level names in any case, or the digits 0 (off) to 5 (trace).
std::optional<LevelFilter> parse_level_filter(std::string_view text);

std::expected<Directive, DirectiveError> parse_directive(std::string_view piece);

// The directives of a ','-separated list, empty pieces skipped, and for each piece that does not
// parse the line "ignoring `{piece}`: {reason}".
struct DirectiveList {
  std::vector<Directive> directives;
  std::vector<std::string> notices;
};
DirectiveList parse_directives(std::string_view text);

// The most specific directive whose target begins the event's target decides: a longer target
// is more specific, and a directive without target is the least specific. An event that no
// directive matches is disabled. Directives with a span filter never decide an event outside a
// span, and this program logs no spans.
class Filter {
 public:
  Filter() = default;
  explicit Filter(std::vector<Directive> directives);

  void add(Directive directive);
  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

}  // namespace support::log
