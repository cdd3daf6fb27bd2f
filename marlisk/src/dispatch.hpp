#pragma once

#include "cli.hpp"
#include "paths.hpp"
#include "support/runtime.hpp"
#include "velkor_provisioning/platform.hpp"

namespace marlisk {

using Platform = velkor_provisioning::platform::Platform;

// Runs the one command of this invocation and gives the exit status. A failed command is
// reported here, once, on standard error; only `clear` reports its own errors.
int dispatch(const CliCommand& command, const Paths& paths, const Platform& platform,
             support::runtime::Runtime& runtime);

}  // namespace marlisk
