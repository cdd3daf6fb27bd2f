#pragma once

#include <cstdint>
#include <string>
#include <vector>

// CA certificates made by openssl in a temporary directory the first time a test asks for them.
namespace velkor_config::testing {

struct TestCa {
  std::string pem;                // as openssl writes it: LF line ends, 64 columns
  std::vector<std::uint8_t> der;  // the same certificate
  std::string private_key_pem;
  std::string public_key_pem;
};

// Two distinct self-signed CAs, index 0 and 1.
const TestCa& test_ca(int index);

}  // namespace velkor_config::testing
