#pragma once

namespace support {

// A visitor made of lambdas, one per alternative: std::visit(Overloaded{[](const A&) {...}, ...},
// v).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace support
