# Runs the catalogue packer on small locale files: well-formed ones must pack into the expected
# bytes, faulty ones must be refused with a message that names the fault.
#
#   cmake -DPACKER=<pack_catalogue program> -DWORK_DIR=<scratch dir> -P packer_test.cmake

foreach(variable IN ITEMS PACKER WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "packer_test: ${variable} is not set")
  endif()
endforeach()

set(failures "")

# Packs the locale files in `dir` named by the remaining arguments; sets packed_result,
# packed_message and packed_code (the generated source).
function(pack_locales dir)
  file(REMOVE "${dir}/blocks.cpp")
  execute_process(
    COMMAND "${PACKER}" "${dir}" "${dir}/blocks.cpp" ${ARGN}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(code "")
  if(result EQUAL 0)
    file(READ "${dir}/blocks.cpp" code)
  endif()
  string(STRIP "${output}" message)
  set(packed_result "${result}" PARENT_SCOPE)
  set(packed_message "${message}" PARENT_SCOPE)
  set(packed_code "${code}" PARENT_SCOPE)
endfunction()

# Writes the three locale files of `case` and packs them.
function(pack case de en es)
  set(dir "${WORK_DIR}/${case}")
  file(REMOVE_RECURSE "${dir}")
  file(WRITE "${dir}/de.txt" "${de}")
  file(WRITE "${dir}/en.txt" "${en}")
  file(WRITE "${dir}/es.txt" "${es}")
  pack_locales("${dir}" de en es)
  set(packed_result "${packed_result}" PARENT_SCOPE)
  set(packed_message "${packed_message}" PARENT_SCOPE)
  set(packed_code "${packed_code}" PARENT_SCOPE)
endfunction()

# The bytes of `locale`'s block in the generated source, as hexadecimal digits.
function(packed_block code locale out)
  string(REPLACE "\"\n      \"" "" joined "${code}")
  set(entry_pattern "{\"${locale}\",[ \n]*{\"([^\"]*)\",[ \n]*([0-9]+)}}")
  if(NOT joined MATCHES "${entry_pattern}")
    set(${out} "no block" PARENT_SCOPE)
    return()
  endif()
  set(escaped "${CMAKE_MATCH_1}")
  set(length "${CMAKE_MATCH_2}")
  string(REPLACE "\\x" "" hex "${escaped}")
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  if(NOT bytes EQUAL length)
    set(${out} "${hex} with the length ${length}" PARENT_SCOPE)
    return()
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(expect_block locale bytes)
  packed_block("${packed_code}" ${locale} actual)
  string(HEX "${bytes}" expected)
  if(NOT actual STREQUAL expected)
    set(failures "${failures}\n  ${locale}: packed ${actual}, expected ${expected}" PARENT_SCOPE)
  endif()
endfunction()

# A refusal is one line with the fault, status 1 and no generated source.
function(check_refusal case dir fault)
  if(packed_result EQUAL 0)
    set(failures "${failures}\n  ${case}: packed, expected a refusal" PARENT_SCOPE)
  elseif(NOT packed_result EQUAL 1 OR NOT packed_message MATCHES "${fault}"
         OR packed_message MATCHES "\n" OR EXISTS "${dir}/blocks.cpp")
    set(failures "${failures}\n  ${case}: refused with ${packed_result}: ${packed_message}"
        PARENT_SCOPE)
  endif()
endfunction()

function(expect_refusal case fault de en es)
  pack(${case} "${de}" "${en}" "${es}")
  check_refusal(${case} "${WORK_DIR}/${case}" "${fault}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(version "_version = 1\n")

# Lengths count bytes (ü takes two); escapes become a line feed and a backslash; ';' and '[' are
# plain text; comments and blank lines are skipped; a locale may hold a subset of the keys.
pack(well_formed
  "# German\n\nKey1 = Schlüssel;\\n[\\\\]\n${version}"
  "Key1 = Hi\n${version}"
  "${version}")
if(NOT packed_result EQUAL 0)
  string(APPEND failures "\n  well_formed: refused with: ${packed_message}")
else()
  expect_block(de "2;4,15;Key1Schlüssel;\n[\\]8,1;_version1")
  expect_block(en "2;4,2;Key1Hi8,1;_version1")
  expect_block(es "1;8,1;_version1")
endif()

# Each fault names the file and, for a fault of one entry, its line; comments and blank lines
# count as lines.
expect_refusal(unsorted "/en.txt:2: the key A does not come after B in byte order$"
  "A = x\nB = y\n${version}" "B = y\nA = x\n${version}" "${version}")
expect_refusal(duplicate "/en.txt:3: the key A does not come after A"
  "A = x\n${version}" "# c\nA = x\nA = y\n${version}" "${version}")
expect_refusal(no_version "/de.txt: the last entry must be _version = 1$"
  "A = x\n" "A = x\n" "A = x\n")
expect_refusal(wrong_version "/en.txt: the last entry must be _version = 1$"
  "${version}" "_version = 2\n" "${version}")
expect_refusal(key_only_in_en "/en.txt: the key B is missing from de$"
  "A = x\n${version}" "A = x\nB = y\n${version}" "${version}")
expect_refusal(key_only_in_de "/de.txt: the key B is missing from en$"
  "A = x\nB = y\n${version}" "A = x\n${version}" "${version}")
expect_refusal(key_only_in_es "/es.txt: the key B is missing from en$"
  "A = x\n${version}" "A = x\n${version}" "B = y\n${version}")
expect_refusal(unknown_escape "/en.txt:1: a backslash in a text starts \\\\n or \\\\\\\\ only$"
  "A = x\n${version}" "A = tab\\there\n${version}" "${version}")
expect_refusal(trailing_backslash "/en.txt:1: a backslash in a text starts"
  "A = x\n${version}" "A = x\\\n${version}" "${version}")
expect_refusal(no_separator "/en.txt:3: expected a key, \" = \" and the text$"
  "A = x\n${version}" "\n\nA=x\n${version}" "${version}")
expect_refusal(key_with_blank "/en.txt:1: the key \"A x\" holds more than letters, digits and '_'$"
  "A = x\n${version}" "A x = y\n${version}" "${version}")

# The set of locales: en and de are required, each named file must exist, and a name cannot
# reach outside the locale folder.
set(dir "${WORK_DIR}/well_formed")
foreach(refusal IN ITEMS
    "without_de|en es|the catalogue needs the locales en and de$"
    "missing_file|de en fr|/fr.txt: no such locale file$"
    "path_as_name|de en ../de|\"../de\" is not a locale name$")
  string(REPLACE "|" ";" refusal "${refusal}")
  list(GET refusal 0 case)
  list(GET refusal 1 locales)
  list(GET refusal 2 fault)
  string(REPLACE " " ";" locales "${locales}")
  pack_locales("${dir}" ${locales})
  check_refusal(${case} "${dir}" "${fault}")
endforeach()

if(failures)
  message(FATAL_ERROR "the catalogue packer misbehaved:${failures}")
endif()
