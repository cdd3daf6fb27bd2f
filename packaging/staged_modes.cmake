# Run by cpack between its install into the staging directory and the making of the package. cpack
# makes the staged prefix (usr/) itself, with mkdir, before the install runs, so the umask of
# whoever runs cpack narrows its mode and the install, finding it in place, leaves it so. Every
# directory of the staged tree is cpack's own, and each is given here the mode Debian gives.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
