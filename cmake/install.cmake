# Installing and packaging.  The programs, their manual pages, the header
# and the library are installed where they are built (CMakeLists.txt,
# src/libkeyhash/CMakeLists.txt); this file adds what lets other projects use the
# library, and the release packages.

include(CMakePackageConfigHelpers)

# A user who unpacks a package gets the licence and the samples with it.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES
    examples/public-key.canon
    examples/public-key.adv
    examples/mistakes.adv
    examples/public-key.hex
    examples/public-key.sums
    examples/secret.key
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# find_package(Vornkit): the exported targets, its config and version files.
set(vornkit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vornkit)
install(EXPORT VornkitTargets NAMESPACE Vornkit:: DESTINATION ${vornkit_cmake_dir})
configure_package_config_file(cmake/VornkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VornkitConfig.cmake
  INSTALL_DESTINATION ${vornkit_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/VornkitConfig.cmake
    ${PROJECT_BINARY_DIR}/VornkitConfigVersion.cmake
  DESTINATION ${vornkit_cmake_dir})

# pkg-config: paths relative to the .pc file itself, so that the same file
# serves `cmake --install --prefix`, the DEB (under /usr) and an unpacked
# TGZ.  Absolute install directories are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VORNKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VORNKIT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(VORNKIT_PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(VORNKIT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VORNKIT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VORNKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/keyhash.pc.in ${PROJECT_BINARY_DIR}/keyhash.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/keyhash.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Release packages: `cpack -G DEB` and `cpack -G TGZ` in a build directory
# package what `cmake --install` installs: the TGZ exactly that, the DEB
# stripped and with what Debian expects besides (cmake/cpack_generator.cmake,
# cmake/deb_files.cmake).
set(CPACK_PACKAGE_NAME vornkit)
set(CPACK_PACKAGE_VENDOR "The Vornkit developers")
set(CPACK_PACKAGE_CONTACT "The Vornkit developers <bugs@vornkit.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "S-expression dump debugger and HMAC-SHA256 file digests")
set(CPACK_PACKAGE_DESCRIPTION
  "listpeek shows an S-expression as a hex dump and marks its structural
events and errors under the very bytes; keyhash prints the HMAC-SHA256 of
files under a key. The hashing code comes as a small C library as well.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The run-time dependencies (libc, and the sanitizer runtimes in a
# sanitizer build) are read from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared library: its shlibs entry, so that packages built against it
# depend on this version or a later one, and the trigger that has ldconfig
# see it (cpack's own ldconfig calls in postinst and postrm stay as well).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_files.cmake)
# The DEB's copyright file (the licence in Debian's format) and changelog.
set(CPACK_VORNKIT_DEB_DIR ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${licence}")
file(WRITE ${CPACK_VORNKIT_DEB_DIR}/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${CMAKE_MATCH_1}
License: Expat
 ${licence}
")
file(COPY_FILE ${CPACK_VORNKIT_DEB_DIR}/copyright.new ${CPACK_VORNKIT_DEB_DIR}/copyright
  ONLY_IF_DIFFERENT)
string(TIMESTAMP VORNKIT_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in ${CPACK_VORNKIT_DEB_DIR}/changelog @ONLY)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/out/" "/fuzz/corpus-" "/fuzz/crash-")
include(CPack)
