#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The language of the tool's messages, taken from the POSIX locale variables.
namespace marlisk::locale {

// A variable's raw value, or none when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// The text before the first '.' or '@', with every '_' replaced by '-': de_DE.UTF-8 becomes
// de-DE, sr_RS@latin becomes sr-RS.
std::string language_tag(std::string_view posix_locale);

// The tags of LANGUAGE (each ':'-separated part, empty parts included), then of LC_ALL,
// LC_MESSAGES and LANG, without duplicates. A variable counts only when it is set, valid UTF-8
// and not empty.
std::vector<std::string> ui_language_tags(const Environment& environment);

}  // namespace marlisk::locale
