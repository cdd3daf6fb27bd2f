#pragma once

#include <asio/error.hpp>
#include <system_error>

#include "support/os.hpp"

namespace velkor::transport {

// An error of a socket operation as an I/O error: the operating system's error with its number,
// or Asio's own text for errors of its other categories.
inline support::os::IoError io_error(const std::error_code& ec) {
  if (ec.category() == asio::system_category()) return support::os::IoError::from_errno(ec.value());
  return support::os::IoError::custom(support::os::ErrorKind::Other, ec.message());
}

}  // namespace velkor::transport
