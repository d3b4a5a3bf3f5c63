# Run by cpack on the DEBs it has built.  For a package with a shared
# library in /usr/lib, cpack writes a postinst and a postrm that run
# ldconfig; the library package's trigger already has ldconfig run once for
# every package that activates it, so the DEBs are rebuilt without those two
# scripts.  A script that does more than that is an error here, not
# something to drop.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(vornkit_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed")
  endif()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  vornkit_run(dpkg-deb --raw-extract "${deb}" "${tree}")
  set(scripts)
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(STRINGS "${tree}/DEBIAN/${script}" lines)
      foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(NOT line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|)$")
          message(FATAL_ERROR "${deb}: ${script} does more than run ldconfig: ${line}")
        endif()
      endforeach()
      list(APPEND scripts "${tree}/DEBIAN/${script}")
    endif()
  endforeach()
  if(scripts)
    file(REMOVE ${scripts})
    vornkit_run(dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
