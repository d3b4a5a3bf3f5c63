# The SHA-256 transforms and the keyhash program checked without GoogleTest
# or libcrypto: in the native suite, and on their own in a cross build,
# whose test programs ctest starts under the emulator
# (cmake/aarch64-linux-gnu.cmake).

add_executable(keyhash_transform_check ${CMAKE_CURRENT_LIST_DIR}/transform_check.cpp ${PROJECT_SOURCE_DIR}/tests/support/test_bytes.cpp)
target_include_directories(keyhash_transform_check PRIVATE
  ${PROJECT_SOURCE_DIR}/src/libkeyhash ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(keyhash_transform_check PRIVATE Vornkit::keyhash_context)

# Every transform the build has and the CPU runs.  Under the emulator the
# aarch64 CPU has the SHA-2 instructions (every model qemu-aarch64 offers
# does), so the library must have chosen them; a real CPU may lack them.
set(aarch64 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$" AND NOT VORNKIT_PORTABLE_ONLY)
  set(aarch64 ON)
endif()
set(expect_best "")
if(aarch64 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(expect_best --expect arm-sha2)
endif()
add_test(NAME keyhash_transform_check COMMAND keyhash_transform_check ${expect_best})
# Told by the variable to use the portable transform, the library uses it.
add_test(NAME keyhash_transform_check.forced_portable
  COMMAND keyhash_transform_check --expect portable)
set_tests_properties(keyhash_transform_check.forced_portable PROPERTIES
  ENVIRONMENT VORNKIT_KEYHASH_TRANSFORM=portable)

# The program's digests of a few files, with each transform named.
foreach(transform best portable)
  add_test(NAME keyhash_cli_digests.${transform}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/cli_digests.sh
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:keyhash>)
  if(transform STREQUAL "portable")
    set_tests_properties(keyhash_cli_digests.${transform} PROPERTIES
      ENVIRONMENT VORNKIT_KEYHASH_TRANSFORM=portable)
  endif()
endforeach()

if(aarch64)
  # With the SHA-2 instructions, or Advanced SIMD, hidden from the hardware
  # capabilities (a preloaded getauxval) the probe says no, and the portable
  # transform is the choice.
  add_library(hide_hwcap SHARED ${PROJECT_SOURCE_DIR}/tests/support/hide_hwcap.c)
  target_link_libraries(hide_hwcap PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(keyhash_transform_check hide_hwcap)
  foreach(hidden sha2 asimd)
    add_test(NAME keyhash_transform_check.without_${hidden}
      COMMAND keyhash_transform_check --expect portable)
    set(env "HIDE_HWCAP=${hidden}" "LD_PRELOAD=$<TARGET_FILE:hide_hwcap>")
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      # The emulator passes these to the program it starts, not to itself.
      set(env "QEMU_SET_ENV=HIDE_HWCAP=${hidden},LD_PRELOAD=$<TARGET_FILE:hide_hwcap>")
    endif()
    set_tests_properties(keyhash_transform_check.without_${hidden} PROPERTIES ENVIRONMENT "${env}")
  endforeach()
endif()

# The portable transform's scalar schedule, which only targets without
# vector registers of their own build by themselves: the library with the
# portable transform alone, forced to that form, under the same checks.
add_library(keyhash_context_scalar STATIC
  ${PROJECT_SOURCE_DIR}/src/libkeyhash/context.cpp
  ${PROJECT_SOURCE_DIR}/src/libkeyhash/transform.cpp
  ${PROJECT_SOURCE_DIR}/src/libkeyhash/sha256_portable.cpp)
target_include_directories(keyhash_context_scalar PUBLIC ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(keyhash_context_scalar PUBLIC
  VORNKIT_PORTABLE_ONLY KEYHASH_PORTABLE_SCALAR)
add_executable(keyhash_transform_check_scalar ${CMAKE_CURRENT_LIST_DIR}/transform_check.cpp ${PROJECT_SOURCE_DIR}/tests/support/test_bytes.cpp)
target_include_directories(keyhash_transform_check_scalar PRIVATE
  ${PROJECT_SOURCE_DIR}/src/libkeyhash ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(keyhash_transform_check_scalar PRIVATE keyhash_context_scalar)
add_test(NAME keyhash_transform_check.scalar_schedule
  COMMAND keyhash_transform_check_scalar --expect portable)
