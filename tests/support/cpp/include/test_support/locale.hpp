#pragma once

#include <string>
#include <string_view>

namespace test_support {

// Sets the catalogue's current locale and puts the previous one back, however the test ends.
class LocaleGuard {
 public:
  explicit LocaleGuard(std::string_view locale);
  ~LocaleGuard();
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  std::string saved_;
};

}  // namespace test_support
