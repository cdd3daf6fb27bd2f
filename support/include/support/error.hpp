#pragma once

#include <fmt/format.h>

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

// Errors as values: what every error type offers, and the front end's dynamic error, a first error
// and the chain of its causes.
namespace support::error {

// An error shows the user its text.
template <class E>
concept Displayable = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};

namespace detail {
template <class Case, class Kind>
inline constexpr bool is_alternative = false;
template <class Case, class... Cases>
inline constexpr bool is_alternative<Case, std::variant<Cases...>> = (std::is_same_v<Case, Cases> ||
                                                                      ...);
}  // namespace detail

// One of the cases of an error whose cases are the alternatives of the variant `Kind`.
template <class Case, class Kind>
concept CaseOf = detail::is_alternative<std::remove_cvref_t<Case>, Kind>;

// What every error with cases shares. Its case types and their variant `Kind` are declared in a
// struct of their own, so that they are complete before the error's base; the error holds one
// case, is made straight from a case (`std::unexpected(ProvisioningError::NoAddress{})` is the
// error itself) and tells which one it holds:
//
//   struct ThingErrorCases {
//     struct Missing {};
//     using Kind = std::variant<Missing, ...>;
//   };
//   class ThingError : public support::error::Cases<ThingErrorCases> {
//    public:
//     using Cases::Cases;
//     std::string message() const;
//   };
template <class CaseTypes>
class Cases : public CaseTypes {
 public:
  using Kind = typename CaseTypes::Kind;

  explicit Cases(Kind kind) : kind_(std::move(kind)) {}
  template <CaseOf<Kind> Case>
  Cases(Case c) : kind_(std::move(c)) {}

  const Kind& kind() const { return kind_; }
  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(kind_);
  }

 private:
  Kind kind_;
};

class Chain {
 public:
  // One error of the chain, kept with its type so that callers can look inside it.
  class Link {
   public:
    const std::string& message() const { return message_; }
    template <class E>
    const E* as() const {
      return *type_ == typeid(E) ? static_cast<const E*>(value_.get()) : nullptr;
    }

   private:
    friend class Chain;
    Link(std::shared_ptr<const void> value, const std::type_info& type, std::string message)
        : value_(std::move(value)), type_(&type), message_(std::move(message)) {}

    std::shared_ptr<const void> value_;
    const std::type_info* type_;
    std::string message_;
  };

  // The error and, through its source, every cause. An error type names its cause with
  // `source()`, a pointer that is null when there is none, or appends causes of several possible
  // types itself with `append_sources(Chain&)`.
  template <Displayable E>
  explicit Chain(E first) {
    push(std::move(first));
  }

  template <Displayable E>
  void push(E error) {
    auto value = std::make_shared<const E>(std::move(error));
    const E& held = *value;
    links_.push_back(Link(value, typeid(E), held.message()));
    if constexpr (requires(Chain & c) { held.append_sources(c); }) {
      held.append_sources(*this);
    } else if constexpr (requires { held.source(); }) {
      if (const auto* cause = held.source()) push(*cause);
    }
  }

  const std::vector<Link>& links() const { return links_; }
  const Link& first() const { return links_.front(); }

  // The first error's text, then ": " and each cause's text.
  std::string display() const {
    std::string out;
    for (std::size_t i = 0; i < links_.size(); ++i) {
      if (i > 0) out += ": ";
      out += links_[i].message();
    }
    return out;
  }

 private:
  std::vector<Link> links_;
};

}  // namespace support::error

// Every error formats as its text.
template <support::error::Displayable E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  auto format(const E& error, fmt::format_context& ctx) const {
    const std::string text = error.message();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
