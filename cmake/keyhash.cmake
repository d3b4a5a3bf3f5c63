# keyhash: the hashing library with its C-linkage header, and the program
# that drives it.

# The fast path: a SHA-256 transform on the x86 SHA extensions, chosen at run
# time when the CPU has them.  It is compiled only for x86 targets; with
# this option it is left out everywhere and the portable transform is the
# only one.
option(VORNKIT_PORTABLE_ONLY "Build keyhash with the portable SHA-256 transform only" OFF)

add_library(keyhash_context STATIC
  src/keyhash_context.cpp
  src/keyhash_transform.cpp)
add_library(Vornkit::keyhash_context ALIAS keyhash_context)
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
endif()

# The portable transform is a loop over a 64-word schedule and 64
# rounds; GCC unrolls those loops only when asked, and unrolled they run
# about a tenth faster (bench/README.md).  Clang's result is the same with
# or without the flag.
set_source_files_properties(src/keyhash_context.cpp PROPERTIES COMPILE_OPTIONS
  "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release,RelWithDebInfo>>:-funroll-loops>")

add_executable(keyhash src/keyhash.cpp)
target_link_libraries(keyhash PRIVATE keyhash_context)
# Other programs may call the context operations in the running executable,
# so they go into its dynamic symbol table.
set_target_properties(keyhash PROPERTIES ENABLE_EXPORTS ON)

install(TARGETS keyhash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/keyhash.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The library and its header, for other programs (see cmake/install.cmake).
install(TARGETS keyhash_context EXPORT VornkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/keyhash.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
