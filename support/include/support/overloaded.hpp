#pragma once

namespace support {

// A visitor made of lambdas, one per alternative: std::visit(Overloaded{[](const A&) {...}, ...},
// v).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// clang before 17 does not deduce an aggregate's arguments from its initializers.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace support
