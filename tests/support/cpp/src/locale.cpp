/*
 * Switches the i18n locale for one scope, saving the current one first and restoring it in the
 * destructor.
 */
#include "test_support/locale.hpp"

#include "velkor_i18n/lib.hpp"

namespace test_support {

LocaleGuard::LocaleGuard(std::string_view locale) : saved_(velkor_i18n::locale()) {
  velkor_i18n::set_locale(locale);
}

LocaleGuard::~LocaleGuard() {
  velkor_i18n::set_locale(saved_);
}

}  // namespace test_support
