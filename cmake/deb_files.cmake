# Run by cpack on the staged files of the DEBs, before it builds them: the
# programs, the shared library and the archive are stripped as Debian
# strips them (their debugging information belongs in separate packages),
# the compiler's .comment and .note sections out as well, and the archive
# without time stamps or owners, so the same build gives the same package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(strip NAMES ${CPACK_VORNKIT_STRIP} strip REQUIRED)
set(sections --remove-section=.comment --remove-section=.note)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 8 HEX)
  if(magic MATCHES "^7f454c46")
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
      set(how --strip-unneeded)
    else()
      set(how --strip-all)
    endif()
  elseif(magic STREQUAL "213c617263683e0a")
    set(how --strip-debug --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND "${strip}" ${how} ${sections} "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${strip} ${file} failed")
  endif()
endforeach()
