#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "support/os.hpp"

// Sockets on 127.0.0.1 for tests that play a peer themselves.
namespace test_support {

// 127.0.0.1 at `port`; bound with port 0, a socket gets a port of the system's choice.
sockaddr_in loopback_address(std::uint16_t port);

// A TCP socket listening on 127.0.0.1 with `backlog`, at a port of the system's choice, which
// `port` receives; throws when it cannot.
support::os::FileDescriptor loopback_listener(int backlog, std::uint16_t& port);

}  // namespace test_support
