# Most of a clean build went into compiling the same headers and template instantiations (Asio,
# GoogleTest, fmt, the error and record types) again in every source file; batches of a target's
# sources share that work. A batch still compiles each file as written, so names in anonymous
# namespaces must differ between the files of one target. GCC takes the batched .cpp files for
# headers and warns about their anonymous namespaces, which is no fault here.
if(MARLISK_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# A static library needs none of the libraries it uses to be built first, so the libraries compile
# side by side instead of one layer after the other.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
