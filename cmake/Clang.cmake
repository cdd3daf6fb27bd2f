# What clang needs to build this tree against Debian 12's libstdc++ 12.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  return()
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} lacks conditionally trivial special "
                      "members, without which libstdc++ 12 has no std::expected: use clang 16")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 offers std::expected only when __cpp_concepts announces conditionally trivial
  # special members, which clang 16 to 18 have without announcing them.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()
