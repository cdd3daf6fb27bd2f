#include <atomic>
#include <memory>

#include "velkor_i18n/lib.hpp"

namespace velkor_i18n {
namespace {

// Empty until set_locale, which stands for "en". An atomic shared pointer lets any thread read the
// locale while the program sets it, without a lock of our own.
constinit std::atomic<std::shared_ptr<const std::string>> current_locale;

}  // namespace

void set_locale(std::string_view locale) {
  current_locale.store(std::make_shared<const std::string>(locale));
}

std::string locale() {
  const auto current = current_locale.load();
  return current ? *current : std::string("en");
}

}  // namespace velkor_i18n
