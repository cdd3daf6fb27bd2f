# Lists the suites and cases of a GoogleTest program and writes the CTest tests that run them,
# one per suite (see TestSuites.cmake):
#
#   cmake -DPROGRAM=<test program> -DWORKING_DIRECTORY=<dir> -DOUTPUT=<file.cmake>
#         -P register_test_suites.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS PROGRAM WORKING_DIRECTORY OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "register_test_suites: ${variable} is not set")
  endif()
endforeach()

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
foreach(suite IN LISTS suites)
  list(LENGTH cases_of_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  # Skipped only when every case of the suite skipped, which leaves none failed; GoogleTest counts
  # them in its summary ("[  SKIPPED ] 1 test, listed below:", "... 3 tests, ...").
  string(APPEND script
    "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]\n"
    "  SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\] ${count} tests?, listed below]==])\n")
endforeach()

file(WRITE "${OUTPUT}" "${script}")
