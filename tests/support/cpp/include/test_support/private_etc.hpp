#pragma once

#include <functional>
#include <string>

namespace test_support {

// Runs `body` in a child process whose /etc is an empty tmpfs of its own mount namespace, after
// `setup` has laid out files there, and gives what the body returned. The machine's /etc is
// never touched.
std::string in_private_etc(const std::function<void()>& setup,
                           const std::function<std::string()>& body);

// Writes a file under the private /etc, making its directories.
void write_etc_file(const std::string& path, const std::string& text);

}  // namespace test_support
