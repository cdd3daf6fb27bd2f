# Run by cpack once it has made the packages, before it copies them out. A .deb is an ar archive of
# debian-binary, control.tar.* and data.tar.*, and cpack's ar writer gives each member the mode of
# the file that cpack wrote it from, which the umask of whoever runs cpack narrows; no CPack setting
# chooses it. dpkg-deb writes every member as a regular file of mode 0644, so that mode is written
# into each member's header here. The field is octal text of a fixed width, so nothing else in the
# package moves and it stays the same bytes under any umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is no ar archive")
  endif()
  # Each member: a header of 60 bytes (name 16, time 12, owner 6, group 6, mode 8, size 10, end 2),
  # then its content, padded to an even length.
  set(at 8)
  while(at LESS size)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    if(NOT header MATCHES "`\n$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${at}")
    endif()
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND printf "%-8s" 100644
                    COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR at "${at} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
