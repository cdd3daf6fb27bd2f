# Runs the catalogue packer on small locale files: well-formed ones must pack into the expected
# bytes, faulty ones must be refused with a message that names the fault.
#
#   cmake -DPACKER=<pack_catalogue.cmake> -DWORK_DIR=<scratch dir> -P packer_test.cmake

foreach(variable IN ITEMS PACKER WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "packer_test: ${variable} is not set")
  endif()
endforeach()

set(failures "")

# Writes the three locale files of `case` and packs them; sets packed_result, packed_message and
# packed_code (the generated source).
function(pack case de en es)
  set(dir "${WORK_DIR}/${case}")
  file(REMOVE_RECURSE "${dir}")
  file(WRITE "${dir}/de.txt" "${de}")
  file(WRITE "${dir}/en.txt" "${en}")
  file(WRITE "${dir}/es.txt" "${es}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DLOCALE_DIR=${dir}" "-DLOCALES=de,en,es"
            "-DOUTPUT=${dir}/blocks.cpp" -P "${PACKER}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(code "")
  if(result EQUAL 0)
    file(READ "${dir}/blocks.cpp" code)
  endif()
  # CMake wraps the lines of an error message.
  string(REGEX REPLACE "[ \n]+" " " message "${output}")
  set(packed_result "${result}" PARENT_SCOPE)
  set(packed_message "${message}" PARENT_SCOPE)
  set(packed_code "${code}" PARENT_SCOPE)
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

function(expect_refusal case fault de en es)
  pack(${case} "${de}" "${en}" "${es}")
  if(packed_result EQUAL 0)
    set(failures "${failures}\n  ${case}: packed, expected a refusal" PARENT_SCOPE)
  elseif(NOT packed_message MATCHES "${fault}")
    set(failures "${failures}\n  ${case}: refused with: ${packed_message}" PARENT_SCOPE)
  endif()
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

expect_refusal(unsorted "does not come after"
  "A = x\nB = y\n${version}" "B = y\nA = x\n${version}" "${version}")
expect_refusal(duplicate "does not come after"
  "A = x\n${version}" "A = x\nA = y\n${version}" "${version}")
expect_refusal(no_version "the last entry must be _version = 1"
  "A = x\n" "A = x\n" "A = x\n")
expect_refusal(wrong_version "the last entry must be _version = 1"
  "${version}" "_version = 2\n" "${version}")
expect_refusal(key_only_in_en "the key B is missing from de"
  "A = x\n${version}" "A = x\nB = y\n${version}" "${version}")
expect_refusal(key_only_in_de "the key B is missing from en"
  "A = x\nB = y\n${version}" "A = x\n${version}" "${version}")
expect_refusal(key_only_in_es "the key B is missing from en"
  "A = x\n${version}" "A = x\n${version}" "B = y\n${version}")
expect_refusal(unknown_escape "a backslash in a text starts"
  "A = x\n${version}" "A = tab\\there\n${version}" "${version}")
expect_refusal(no_separator "expected a key"
  "A = x\n${version}" "A=x\n${version}" "${version}")
expect_refusal(key_with_blank "holds more than letters"
  "A = x\n${version}" "A x = y\n${version}" "${version}")

if(failures)
  message(FATAL_ERROR "the catalogue packer misbehaved:${failures}")
endif()
