#pragma once

#include "cli.hpp"
#include "forward.hpp"
#include "paths.hpp"

namespace marlisk {

// Runs the one command of this invocation and gives the exit status. A failed command is
// reported here, once, on standard error; only `clear` reports its own errors.
int dispatch(const CliCommand& command, const Paths& paths,
             const velkor_provisioning::platform::Platform& platform,
             support::runtime::Runtime& runtime);

}  // namespace marlisk
