# Asio is compiled once, here, instead of in every unit that includes it. Its whole configuration
# is this target's usage requirements, so that every unit sees the same Asio:
# - Asio decides on aligned_alloc from a macro of libstdc++ that only a standard header included
#   before Asio defines, so a unit that included Asio first freed with operator delete what
#   another had taken from aligned_alloc.
# - Asio 1.22 looks for clang's coroutines only in libc++'s <experimental/coroutine>; g++ finds
#   them itself.
add_library(asio_impl STATIC "${CMAKE_CURRENT_LIST_DIR}/asio_impl.cpp")
target_compile_definitions(asio_impl PUBLIC ASIO_SEPARATE_COMPILATION ASIO_NO_DEPRECATED
                                            ASIO_HAS_STD_ALIGNED_ALLOC=1 ASIO_HAS_CO_AWAIT=1)
target_link_libraries(asio_impl PUBLIC Threads::Threads)
add_library(asio::asio ALIAS asio_impl)

# A unit that includes Asio without linking this target, or that lets Asio guess a feature from
# what it included earlier, compiles and links all the same; this test finds it.
if(MARLISK_TESTS)
  add_test(NAME Asio.EveryUnitSeesOneConfiguration
           COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/asio_configuration.py"
                   "${CMAKE_BINARY_DIR}/compile_commands.json")
endif()
