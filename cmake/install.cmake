# Installing and packaging.  The programs, their manual pages, the header
# and the library are installed where they are built (src/*/CMakeLists.txt);
# this file adds the samples, the shell completion, what lets other projects
# use the library, and the release packages.

include(CMakePackageConfigHelpers)

# A user who unpacks a package gets the licence and the samples with it.
set(vornkit_examples
  examples/public-key.canon
  examples/public-key.adv
  examples/mistakes.adv
  examples/public-key.hex
  examples/public-key.sums
  examples/secret.key)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${vornkit_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# bash completion, where bash-completion loads it on the first use of the
# command, the DEB's as well; zsh's, where zsh looks for functions under
# this prefix (the DEB's in the directory Debian keeps for packages).
foreach(program keyhash listpeek)
  install(FILES completions/${program}.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program}
    COMPONENT programs)
endforeach()
install(FILES completions/_vornkit DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)

# What lets other projects use the library installed in LIBDIR: the CMake
# package (find_package(Vornkit): the exported targets, its config and
# version files) and the pkg-config file, written under OUT; ARGN goes to
# each install().
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
function(vornkit_install_dev_files libdir export out)
  set(cmake_dir ${libdir}/cmake/Vornkit)
  install(EXPORT ${export} FILE VornkitTargets.cmake NAMESPACE Vornkit::
    DESTINATION ${cmake_dir} ${ARGN})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornkitConfig.cmake.in
    ${out}/VornkitConfig.cmake
    INSTALL_DESTINATION ${cmake_dir})
  install(FILES ${out}/VornkitConfig.cmake ${PROJECT_BINARY_DIR}/VornkitConfigVersion.cmake
    DESTINATION ${cmake_dir} ${ARGN})

  # pkg-config: paths relative to the .pc file itself, so that the same
  # file serves `cmake --install --prefix`, the DEB (under /usr) and an
  # unpacked TGZ.  Absolute install directories are written as they are.
  if(IS_ABSOLUTE "${libdir}")
    set(VORNKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(VORNKIT_PC_LIBDIR "${libdir}")
  else()
    file(RELATIVE_PATH pc_up "/root/${libdir}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(VORNKIT_PC_PREFIX "\${pcfiledir}/${pc_up}")
    set(VORNKIT_PC_LIBDIR "\${prefix}/${libdir}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(VORNKIT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(VORNKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/keyhash.pc.in ${out}/keyhash.pc @ONLY)
  install(FILES ${out}/keyhash.pc DESTINATION ${libdir}/pkgconfig ${ARGN})
endfunction()
vornkit_install_dev_files(${CMAKE_INSTALL_LIBDIR} VornkitTargets ${PROJECT_BINARY_DIR})

# Release packages: `cpack -G TGZ` packages what `cmake --install`
# installs, exactly; `cpack -G DEB` three packages as Debian would split
# them, from install rules of their own below (components, left out of the
# plain install): `vornkit` (the programs, their pages, the samples),
# `libkeyhash-context1` (the shared library alone, under its soname) and
# `libkeyhash-context-dev` (what building against it needs).  They install
# under /usr, the library in the multiarch directory, files stripped
# (cmake/deb_files.cmake).
set(CPACK_PACKAGE_NAME vornkit)
set(CPACK_PACKAGE_VENDOR "The Vornkit developers")
set(CPACK_PACKAGE_CONTACT "The Vornkit developers <bugs@vornkit.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "TGZ;DEB")

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(deb_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(deb_libdir lib)
endif()
set(deb_dir ${PROJECT_BINARY_DIR}/debian)
set(deb_runtime libkeyhash-context1)
set(deb_dev libkeyhash-context-dev)

install(TARGETS keyhash listpeek RUNTIME DESTINATION bin COMPONENT programs EXCLUDE_FROM_ALL)
install(FILES ${vornkit_examples} DESTINATION share/doc/vornkit/examples
  COMPONENT programs EXCLUDE_FROM_ALL)
install(FILES completions/_vornkit DESTINATION share/zsh/vendor-completions
  COMPONENT programs EXCLUDE_FROM_ALL)
install(TARGETS keyhash_context_shared EXPORT VornkitDebTargets
  LIBRARY DESTINATION ${deb_libdir} COMPONENT runtime EXCLUDE_FROM_ALL
    NAMELINK_COMPONENT development)
install(TARGETS keyhash_context EXPORT VornkitDebTargets
  ARCHIVE DESTINATION ${deb_libdir} COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/include/keyhash.h DESTINATION include
  COMPONENT development EXCLUDE_FROM_ALL)
vornkit_install_dev_files(${deb_libdir} VornkitDebTargets ${deb_dir}
  COMPONENT development EXCLUDE_FROM_ALL)

# Debian's own files: the copyright file (the licence in Debian's format)
# and the changelog in each package's documentation folder, the manual
# pages compressed, and the lintian overrides.  gzip -9n: the best
# compression, and no name or time stamp in the header, so the same files
# give the same package.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence "${licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${licence}")
file(WRITE ${deb_dir}/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${CMAKE_MATCH_1}
License: Expat
 ${licence}
")
file(COPY_FILE ${deb_dir}/copyright.new ${deb_dir}/copyright ONLY_IF_DIFFERENT)
string(TIMESTAMP VORNKIT_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in ${deb_dir}/changelog @ONLY)
set(deb_compressed)
foreach(file IN ITEMS ${deb_dir}/changelog ${PROJECT_SOURCE_DIR}/man/keyhash.1
                      ${PROJECT_SOURCE_DIR}/man/listpeek.1)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${deb_dir}/${name}.gz
    COMMAND gzip -9nc ${file} > ${deb_dir}/${name}.gz
    DEPENDS ${file} VERBATIM)
  list(APPEND deb_compressed ${deb_dir}/${name}.gz)
endforeach()
add_custom_target(vornkit_deb_files ALL DEPENDS ${deb_compressed})
install(FILES ${deb_dir}/keyhash.1.gz ${deb_dir}/listpeek.1.gz DESTINATION share/man/man1
  COMPONENT programs EXCLUDE_FROM_ALL)
set(deb_components programs runtime development)
set(deb_packages vornkit ${deb_runtime} ${deb_dev})
foreach(component package IN ZIP_LISTS deb_components deb_packages)
  install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz DESTINATION share/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

install(FILES cmake/debian/${deb_runtime}.lintian-overrides
  DESTINATION share/lintian/overrides RENAME ${deb_runtime} COMPONENT runtime EXCLUDE_FROM_ALL)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE vornkit)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The run-time dependencies (libc, and the sanitizer runtimes in a
# sanitizer build) are read from the programs and the library themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The programs carry the hashing code they run (keyhash drives the
# library's lanes, which the shared library does not export; listpeek does
# not use it), so the package depends on no part of the library.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vornkit)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
# Each package's description, its first line the synopsis: no summary for
# the whole project, which cpack would put before each of them.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "S-expression dump debugger and HMAC-SHA256 file digests
listpeek shows an S-expression as a hex dump and marks its structural
events and errors under the very bytes; keyhash prints the HMAC-SHA256 of
files under a key.")

# The shared library: its shlibs entry and symbols file, so that packages
# built against it depend on a version that has what they use, and the
# trigger that has ldconfig see it.  cpack's own ldconfig calls in postinst
# and postrm, which the trigger makes redundant, are taken out of the built
# package (cmake/deb_scripts.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "HMAC-SHA256 context library from Vornkit
The SHA-256 and HMAC-SHA256 context operations behind keyhash: a context
is made with or without a key, fed bytes in pieces and finished into a
digest; a file can be hashed in one call. The library picks the fastest
SHA-256 transform the CPU runs.")
configure_file(cmake/debian/shlibs.in ${deb_dir}/shlibs @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  "${deb_dir}/shlibs;${PROJECT_SOURCE_DIR}/cmake/debian/symbols;${PROJECT_SOURCE_DIR}/cmake/debian/triggers")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${deb_dev})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${deb_runtime} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "HMAC-SHA256 context library from Vornkit (development files)
The header keyhash.h, the link to the shared library, the static archive,
the CMake package (find_package(Vornkit)) and the pkg-config file (keyhash)
for building programs against libkeyhash-context1.")

# The packages go into the build tree, with cpack's own work files, and not
# into the directory cpack is run from (-B puts them elsewhere).
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_VORNKIT_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_files.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_scripts.cmake)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/out/" "/fuzz/corpus-" "/fuzz/crash-")
include(CPack)
