# Run by cpack on the staged files, before it builds a package: the DEB
# gets what Debian expects of a package beyond the install itself, the
# copyright file and the changelog under /usr/share/doc/vornkit and the
# manual pages compressed.  Other packages are left as the install is.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(debian_doc "${staged}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${debian_doc}")
file(COPY_FILE "${CPACK_VORNKIT_DEB_DIR}/copyright" "${debian_doc}/copyright")

# gzip -9n: the best compression, and no name or time stamp in the
# header, so the same files give the same package.
function(vornkit_gzip from to)
  execute_process(COMMAND gzip -9nc "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${from} failed")
  endif()
endfunction()
vornkit_gzip("${CPACK_VORNKIT_DEB_DIR}/changelog" "${debian_doc}/changelog.gz")
file(GLOB pages "${staged}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  vornkit_gzip("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()
