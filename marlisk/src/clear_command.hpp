#pragma once

#include <asio/awaitable.hpp>
#include <optional>

#include "forward.hpp"
#include "paths.hpp"

// `clear`: removes one file that provisioning created. It prints its own errors and chooses its
// own exit status.
namespace marlisk {

// Without an artifact, what can be cleared and what that costs, and the status 2. With one, its
// file at the given or well-known place removed and the outcome reported; the status 1 when
// that failed, else 0.
asio::awaitable<int> run_clear(const velkor_provisioning::Provisioning& platform,
                               const velkor_provisioning::maintenance::Maintenance& maintenance,
                               const Paths& paths,
                               std::optional<velkor_provisioning::maintenance::Artifact> artifact);

}  // namespace marlisk
