# keyhash: the hashing library with its C-linkage header, and the program
# that drives it.

add_library(keyhash_context STATIC src/keyhash_context.cpp)
add_library(Vornkit::keyhash_context ALIAS keyhash_context)
target_include_directories(keyhash_context PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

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
