# Lists the suites and cases of a GoogleTest program and writes the CTest tests that run them,
# one per suite and one per case named in ALONE (see TestSuites.cmake):
#
#   cmake -DPROGRAM=<test program> -DWORKING_DIRECTORY=<dir> -DALONE=<Suite.Case,...>
#         -DOUTPUT=<file.cmake> -P register_test_suites.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS PROGRAM WORKING_DIRECTORY OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "register_test_suites: ${variable} is not set")
  endif()
endforeach()
string(REPLACE "," ";" alone "${ALONE}")

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# The listing names each suite on a line of its own ("Suite." or "Prefix/Suite."), then its
# cases indented by two blanks ("  Case" or "  Case/0"). Parameters follow as "  # ..." comments,
# dropped first, since their brackets and ';' would upset CMake's lists.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_of_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    list(APPEND "cases_of_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
# `name` runs `filter`; bracket arguments keep the text of names and paths as it is.
macro(add_suite_test name filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==])\n")
endmacro()

set(unknown "${alone}")
foreach(suite IN LISTS suites)
  set(left_out "")
  set(shared 0)
  foreach(case IN LISTS cases_of_${suite})
    if("${suite}.${case}" IN_LIST alone)
      add_suite_test("${suite}.${case}" "${suite}.${case}")
      list(APPEND left_out "${suite}.${case}")
      list(REMOVE_ITEM unknown "${suite}.${case}")
    else()
      math(EXPR shared "${shared} + 1")
    endif()
  endforeach()
  if(shared GREATER 0)
    list(JOIN left_out ":" negative)
    if(negative STREQUAL "")
      add_suite_test("${suite}" "${suite}.*")
    else()
      add_suite_test("${suite}" "${suite}.*-${negative}")
    endif()
  endif()
endforeach()

# A name that no longer matches a case would let that case run with its suite unnoticed.
if(unknown)
  message(FATAL_ERROR "register_test_suites: ${PROGRAM} has no case ${unknown}")
endif()

file(WRITE "${OUTPUT}" "${script}")
