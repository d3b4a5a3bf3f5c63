# keyhash: the hashing library with its C-linkage header, and the program
# that drives it.

# The fast paths: SHA-256 transforms on CPU extensions (on x86-64 the SHA
# extensions, AVX2 and SSSE3; on aarch64 the SHA-2 instructions), chosen at
# run time when the CPU has them.  Each compiles only for its architecture;
# with this option they are left out everywhere and the portable transform
# is the only one.
option(VORNKIT_PORTABLE_ONLY "Build keyhash with the portable SHA-256 transform only" OFF)

add_library(keyhash_context STATIC
  src/keyhash_context.cpp
  src/keyhash_transform.cpp
  src/keyhash_sha256_portable.cpp)
add_library(Vornkit::keyhash_context ALIAS keyhash_context)
add_library(Vornkit::keyhash_context_static ALIAS keyhash_context)
# Position-independent, so that the archive can go into another project's
# shared library; hidden by default, so that only the five operations
# (marked in keyhash.h) are seen outside it.
set_target_properties(keyhash_context PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  EXPORT_NAME keyhash_context_static)
target_include_directories(keyhash_context PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
if(VORNKIT_PORTABLE_ONLY)
  # Also for the tests and fuzz targets in this tree, which read it through
  # the internal header; not for installed users of the library.
  target_compile_definitions(keyhash_context PUBLIC $<BUILD_INTERFACE:VORNKIT_PORTABLE_ONLY>)
else()
  # Compiles to nothing on other architectures (see keyhash_transform.h);
  # the SHA instructions are enabled by target attributes on the one
  # function that uses them, not by flags for the whole file.
  target_sources(keyhash_context PRIVATE
    src/keyhash_sha256_x86.cpp src/keyhash_sha256_avx2.cpp src/keyhash_sha256_ssse3.cpp)
  # Likewise the transform on the Armv8 SHA-2 instructions, for aarch64.
  target_sources(keyhash_context PRIVATE src/keyhash_sha256_arm.cpp)
endif()

# GCC regroups the additions of the rounds that the SSSE3 and the portable
# transforms run in general registers, and the order it picks makes the
# next round wait longer than the one written; kept as written, each of
# these transforms runs some 3 to 4 % faster (bench/README.md).
set_source_files_properties(src/keyhash_sha256_ssse3.cpp src/keyhash_sha256_portable.cpp
  PROPERTIES COMPILE_OPTIONS
  "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release,RelWithDebInfo>>:-fno-tree-reassoc>")

# The shared library: the whole archive behind the soname
# libkeyhash_context.so.1, with its dynamic symbols cut down to the five
# operations by the version script.  The objects are those of the archive,
# so whatever the archive holds, the shared library holds too.  The soname's
# number is the ABI version: it changes only when the five operations change
# incompatibly.
add_library(keyhash_context_shared SHARED include/keyhash.h)
add_library(Vornkit::keyhash_context_shared ALIAS keyhash_context_shared)
target_link_libraries(keyhash_context_shared PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,keyhash_context>)
target_include_directories(keyhash_context_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(keyhash_version_script ${PROJECT_SOURCE_DIR}/cmake/keyhash.map)
# --as-needed: the code calls only the C library, so the C++ runtime that
# the compiler driver adds is not recorded as a dependency.
target_link_options(keyhash_context_shared PRIVATE
  -Wl,--version-script=${keyhash_version_script} -Wl,--as-needed)
set_target_properties(keyhash_context_shared PROPERTIES
  OUTPUT_NAME keyhash_context
  VERSION ${PROJECT_VERSION}
  SOVERSION 1
  LINKER_LANGUAGE CXX
  LINK_DEPENDS ${keyhash_version_script}
  EXPORT_NAME keyhash_context_shared)

# The program's input loop, which reads on a second thread; also linked
# into the test builds of the program.
find_package(Threads REQUIRED)
add_library(keyhash_reader OBJECT src/keyhash_reader.cpp)
target_link_libraries(keyhash_reader PUBLIC keyhash_context Threads::Threads)

add_executable(keyhash src/keyhash.cpp)
target_link_libraries(keyhash PRIVATE keyhash_context keyhash_reader)
# Other programs may call the context operations in the running executable,
# so they go into its dynamic symbol table.
set_target_properties(keyhash PROPERTIES ENABLE_EXPORTS ON)

install(TARGETS keyhash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/keyhash.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The library and its header, for other programs (see cmake/install.cmake).
install(TARGETS keyhash_context keyhash_context_shared EXPORT VornkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/keyhash.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
