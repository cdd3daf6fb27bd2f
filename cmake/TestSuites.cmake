# Registers the GoogleTest cases of a test program with CTest, one CTest test per suite:
#
#   marlisk_test_suites(<target>)
#
# A sanitised process costs far more to start than most cases take to run, so the cases of a
# suite share one process; GoogleTest's "[  FAILED  ] Suite.Case" lines still name each failed
# case. A suite whose every case skipped counts as skipped.
#
# As gtest_discover_tests does, the suites are listed from the built program after every build
# (register_test_suites.cmake) into a file that CTest includes.

set(_marlisk_register_suites_script "${CMAKE_CURRENT_LIST_DIR}/register_test_suites.cmake")

function(marlisk_test_suites target)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${target}>"
            "-DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            "-DOUTPUT=${tests_file}" -P "${_marlisk_register_suites_script}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
