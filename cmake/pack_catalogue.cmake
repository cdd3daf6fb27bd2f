# Packs the locale files of the message catalogue into the locale blocks that velkor_i18n compiles
# in as read-only bytes:
#
#   cmake -DLOCALE_DIR=<dir> -DLOCALES=de,en,es -DOUTPUT=<file.cpp> -P pack_catalogue.cmake
#
# <dir>/<locale>.txt holds one entry per line: the key, " = ", then the text, in which \n stands
# for a line feed and \\ for a backslash. Blank lines and lines beginning with '#' are skipped.
# Keys are letters, digits and '_', in ascending byte order, each once; the last entry is
# `_version` with the text 1. "en" and "de" hold the same keys, every other locale a subset.
#
# A block is the entry count and ';', then for each entry the key length, ',', the text length,
# ';', the key and the text. Lengths count bytes.
#
# The files are handled as hexadecimal text, one "xx " group per byte: no byte of a text (';' and
# '[' among them) takes on a meaning in CMake's own syntax, every search stays aligned to whole
# bytes, and a length is the group count.

cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS LOCALE_DIR LOCALES OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "pack_catalogue: ${variable} is not set")
  endif()
endforeach()

# "ab" as the group "61 62 ".
function(bytes_of text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\1 " spaced "${hex}")
  set(${out} "${spaced}" PARENT_SCOPE)
endfunction()

# The ASCII text of groups, for messages.
function(text_of groups out)
  string(REGEX MATCHALL "[0-9a-f][0-9a-f]" pairs "${groups}")
  set(text "")
  foreach(pair IN LISTS pairs)
    math(EXPR code "0x${pair}")
    if(code LESS 32 OR code GREATER 126)
      set(code 63) # '?'
    endif()
    string(ASCII ${code} character)
    string(APPEND text "${character}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(length_of groups out)
  string(LENGTH "${groups}" characters)
  math(EXPR length "${characters} / 3")
  set(${out} ${length} PARENT_SCOPE)
endfunction()

bytes_of(" = " separator)
bytes_of("_version" version_key)
bytes_of("1" version_text)
# Key bytes: ASCII digits, letters and '_'.
set(key_pattern "^((3[0-9]|4[1-9a-f]|5[0-9a]|5f|6[1-9a-f]|7[0-9a]) )+$")

# Reads <locale>.txt and sets <locale>_block (groups) and <locale>_keys (list of key groups).
function(pack_locale locale)
  set(file "${LOCALE_DIR}/${locale}.txt")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file}: no such locale file")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " content "${hex}")
  # One list element per line; the groups hold no ';' of their own.
  string(REPLACE "0a " ";" lines "${content}")

  set(entries "")
  set(keys "")
  set(count 0)
  set(line_number 0)
  set(previous_key "")
  set(last_text "")
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(line STREQUAL "" OR line MATCHES "^23 ")
      continue()
    endif()
    set(where "${file}:${line_number}")

    string(FIND "${line}" "${separator}" at)
    if(at LESS_EQUAL 0)
      message(FATAL_ERROR "${where}: expected a key, \" = \" and the text")
    endif()
    string(SUBSTRING "${line}" 0 ${at} key)
    math(EXPR text_start "${at} + 9")
    string(SUBSTRING "${line}" ${text_start} -1 text)
    text_of("${key}" key_text)
    if(NOT key MATCHES "${key_pattern}")
      message(FATAL_ERROR "${where}: the key \"${key_text}\" holds more than letters, digits and '_'")
    endif()
    if(NOT previous_key STREQUAL "" AND NOT previous_key STRLESS key)
      text_of("${previous_key}" previous_text)
      message(FATAL_ERROR
        "${where}: the key ${key_text} does not come after ${previous_text} in byte order")
    endif()

    # "\\" is set aside first, so that the backslash it stands for cannot start another escape.
    string(REPLACE "5c 5c " "BS " text "${text}")
    string(REPLACE "5c 6e " "0a " text "${text}")
    if(text MATCHES "5c ")
      message(FATAL_ERROR "${where}: a backslash in a text starts \\n or \\\\ only")
    endif()
    string(REPLACE "BS " "5c " text "${text}")

    length_of("${key}" key_length)
    length_of("${text}" text_length)
    bytes_of("${key_length},${text_length};" lengths)
    string(APPEND entries "${lengths}${key}${text}")
    list(APPEND keys "${key}")
    math(EXPR count "${count} + 1")
    set(previous_key "${key}")
    set(last_text "${text}")
  endforeach()

  if(NOT previous_key STREQUAL version_key OR NOT last_text STREQUAL version_text)
    message(FATAL_ERROR "${file}: the last entry must be _version = 1")
  endif()
  bytes_of("${count};" header)
  set(${locale}_block "${header}${entries}" PARENT_SCOPE)
  set(${locale}_keys "${keys}" PARENT_SCOPE)
endfunction()

# Fails unless every key of <locale> is also a key of <other>.
function(require_keys_within locale other)
  foreach(key IN LISTS ${locale}_keys)
    list(FIND ${other}_keys "${key}" index)
    if(index EQUAL -1)
      text_of("${key}" key_text)
      message(FATAL_ERROR "${LOCALE_DIR}/${locale}.txt: the key ${key_text} is missing from ${other}")
    endif()
  endforeach()
endfunction()

string(REPLACE "," ";" locales "${LOCALES}")
foreach(locale IN LISTS locales)
  if(NOT locale MATCHES "^[A-Za-z0-9-]+$")
    message(FATAL_ERROR "pack_catalogue: \"${locale}\" is not a locale name")
  endif()
  pack_locale(${locale})
endforeach()

if(NOT "en" IN_LIST locales OR NOT "de" IN_LIST locales)
  message(FATAL_ERROR "pack_catalogue: the catalogue needs the locales en and de")
endif()
require_keys_within(de en)
foreach(locale IN LISTS locales)
  if(NOT locale STREQUAL "en")
    require_keys_within(${locale} en)
  endif()
endforeach()
require_keys_within(en de)

set(code "// Generated from the catalogue's locale files by cmake/pack_catalogue.cmake. Do not edit.\n")
string(APPEND code "#include \"catalogue_blocks.hpp\"\n\n")
string(APPEND code "namespace velkor_i18n {\nnamespace {\n\n")
string(APPEND code "constexpr LocaleBlock blocks[] = {\n")
string(REPEAT "[0-9a-f][0-9a-f] " 24 line_of_bytes)
foreach(locale IN LISTS locales)
  length_of("${${locale}_block}" length)
  # Every byte as a \x escape, 24 to a line of adjacent string literals.
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" wrapped "${${locale}_block}")
  string(REGEX REPLACE "\n$" "" wrapped "${wrapped}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f]) " "\\\\x\\1" escaped "${wrapped}")
  string(REPLACE "\n" "\"\n      \"" escaped "${escaped}")
  string(APPEND code "    {\"${locale}\",\n     {\"${escaped}\",\n      ${length}}},\n")
endforeach()
string(APPEND code "};\n\n}  // namespace\n\n")
string(APPEND code "std::span<const LocaleBlock> compiled_blocks() { return blocks; }\n\n")
string(APPEND code "}  // namespace velkor_i18n\n")

file(WRITE "${OUTPUT}" "${code}")
