#pragma once

#include "cli.hpp"
#include "paths.hpp"
#include "support/runtime.hpp"

namespace marlisk {

// Runs the one command of this invocation and gives the exit status. A failed command is
// reported here, once, on standard error.
int dispatch(const CliCommand& command, const Paths& paths, support::runtime::Runtime& runtime);

}  // namespace marlisk
