# Tests of what a user gets beyond the built programs: the manual pages, the
# examples shown in the documentation, the installed tree and the release
# packages.

# Each manual page formats cleanly and agrees with its program.
add_test(NAME man_page_listpeek
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/man_page.sh
          ${PROJECT_SOURCE_DIR}/man/listpeek.1 $<TARGET_FILE:listpeek>)
# Missing tools (groff, man, pkg-config, dpkg-deb) make a test skip.
set_tests_properties(man_page_listpeek PROPERTIES SKIP_RETURN_CODE 77)

add_test(NAME man_page_keyhash
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/man_page.sh
          ${PROJECT_SOURCE_DIR}/man/keyhash.1 $<TARGET_FILE:keyhash>)

# The examples of the README and both manual pages print what they show.
# Both programs run from the build tree's own directory.
add_test(NAME documented_examples
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/doc_examples.sh
          $<TARGET_FILE_DIR:listpeek> ${PROJECT_SOURCE_DIR}
          ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_SOURCE_DIR}/man/listpeek.1 ${PROJECT_SOURCE_DIR}/man/keyhash.1)

# An outside program built against an installed library must be compiled
# as the library was, or a sanitizer build could not link it.
set(consumer_flags "")
if(VORNKIT_SANITIZE)
  set(consumer_flags "-fsanitize=address,undefined")
endif()
add_test(NAME install
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh
          ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/install ${PROJECT_VERSION}
          ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_INCLUDEDIR}
          ${CMAKE_C_COMPILER} "${consumer_flags}")
add_test(NAME packages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
# Both install from the build tree, which writes its install manifest.
set_tests_properties(install packages PROPERTIES RESOURCE_LOCK vornkit_install_manifest)
set_tests_properties(man_page_keyhash install packages PROPERTIES SKIP_RETURN_CODE 77)
