# The program runs as root and parses certificate chains from the network, so the builds that are
# shipped get the hardening of Debian's dpkg-buildflags with hardening=+all (stack protector,
# fortified libc calls, format checks, relocations read-only and bound at start) and the stack-clash
# and control-flow protection that later dpkg adds on amd64. Optimisation, debug information and
# path mapping are left to the build type; PIE is the compiler's default on Debian.
option(MARLISK_HARDENING "Build the optimised configurations with Debian's hardening flags" ON)
# Whether this build is hardened; packaging/ then checks the built program for it.
set(MARLISK_HARDENED OFF)

# Sanitised and fuzz builds are never shipped, and fortified wrappers hide libc calls from the
# sanitizers' interceptors.
if(NOT MARLISK_HARDENING OR MARLISK_SANITIZE OR MARLISK_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

# _FORTIFY_SOURCE does nothing without optimisation except warn, so Debug is left alone.
set(marlisk_hardened_configs Release,RelWithDebInfo,MinSizeRel)

set(marlisk_hardening_compile_flags -fstack-protector-strong -Wformat -Werror=format-security
                                    -Wdate-time)
# Both are x86 and recent-compiler features; a target without them builds without them.
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "MARLISK_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    list(APPEND marlisk_hardening_compile_flags ${flag})
  endif()
endforeach()
# A level already given in CXXFLAGS would otherwise be a redefinition warning.
list(APPEND marlisk_hardening_compile_flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)

check_linker_flag(CXX "LINKER:-z,relro,-z,now" MARLISK_HAS_RELRO_NOW)
if(NOT MARLISK_HAS_RELRO_NOW)
  message(FATAL_ERROR "the linker cannot make relocations read-only (-z relro -z now); "
                      "configure with -DMARLISK_HARDENING=OFF to build without")
endif()

foreach(flag IN LISTS marlisk_hardening_compile_flags)
  add_compile_options($<$<CONFIG:${marlisk_hardened_configs}>:${flag}>)
endforeach()
add_link_options($<$<CONFIG:${marlisk_hardened_configs}>:LINKER:-z,relro,-z,now>)

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(MARLISK_HARDENED ON)
endif()
