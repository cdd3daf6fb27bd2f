#pragma once

// What every fuzz target shares.
namespace fuzz {

// Aborts, naming the property, when it does not hold, so that the fuzzer keeps the input.
void require(bool holds, const char* property);

}  // namespace fuzz
