# Tests of keyhash: the hashing library, its C header, the exported symbols
# and the command line.

find_package(OpenSSL REQUIRED)

# The digests of libcrypto and of the library side by side, for every suite
# that checks keyhash against a reference.
add_library(vornkit_test_digest STATIC support/reference_digest.cpp)
target_include_directories(vornkit_test_digest PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(vornkit_test_digest PUBLIC
  vornkit_test_support OpenSSL::Crypto Vornkit::keyhash_context)

# Library: known answers, cross-checks against libcrypto, the counters and
# failure paths.  malloc and free are wrapped so the tests can make
# allocations fail and see what a context holds when it is freed.
vornkit_add_gtest(keyhash_context_test keyhash_context_test.cpp)
target_include_directories(keyhash_context_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(keyhash_context_test PRIVATE vornkit_test_digest OpenSSL::Crypto)
target_link_options(keyhash_context_test PRIVATE -Wl,--wrap=malloc -Wl,--wrap=free)

# The public header must serve C callers as well.
add_executable(keyhash_c_api_test keyhash_c_api_test.c)
set_target_properties(keyhash_c_api_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_link_libraries(keyhash_c_api_test PRIVATE Vornkit::keyhash_context)
add_test(NAME keyhash_c_api COMMAND keyhash_c_api_test)

# Exactly the five operations carry the library prefix, and the executable
# exports them.
add_test(NAME keyhash_exports
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/keyhash_exports.sh $<TARGET_FILE:keyhash>)

# The shared library and the archive show only the five operations, the
# shared one under its soname; the archive goes into a shared object.
add_test(NAME library_exports
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/library_exports.sh
          $<TARGET_FILE:keyhash_context_shared> $<TARGET_FILE:keyhash_context>
          ${CMAKE_C_COMPILER})

# The program built with one bit of one expected self-test value flipped,
# once for each of the six records, so that each is shown to be checked.
set(keyhash_selftest_records 1 2 3 4 5 6)
foreach(record IN LISTS keyhash_selftest_records)
  add_executable(keyhash_badselftest${record} ${PROJECT_SOURCE_DIR}/src/keyhash.cpp)
  target_link_libraries(keyhash_badselftest${record} PRIVATE Vornkit::keyhash_context keyhash_reader)
  target_compile_definitions(keyhash_badselftest${record} PRIVATE KEYHASH_SELFTEST_BREAK=${record})
endforeach()

# The program with an allocation made to fail on request.
add_executable(keyhash_failalloc ${PROJECT_SOURCE_DIR}/src/keyhash.cpp keyhash_fail_malloc.cpp)
target_link_libraries(keyhash_failalloc PRIVATE Vornkit::keyhash_context keyhash_reader)
target_link_options(keyhash_failalloc PRIVATE -Wl,--wrap=malloc)

vornkit_add_gtest(keyhash_cli_test keyhash_cli_test.cpp)
target_link_libraries(keyhash_cli_test PRIVATE vornkit_test_digest)
target_compile_definitions(keyhash_cli_test PRIVATE
  KEYHASH_PATH="$<TARGET_FILE:keyhash>"
  KEYHASH_BADSELFTEST_PREFIX="$<TARGET_FILE_DIR:keyhash_badselftest1>/keyhash_badselftest"
  KEYHASH_SELFTEST_RECORDS=6
  KEYHASH_FAILALLOC_PATH="$<TARGET_FILE:keyhash_failalloc>")
add_dependencies(keyhash_cli_test keyhash keyhash_failalloc)
foreach(record IN LISTS keyhash_selftest_records)
  add_dependencies(keyhash_cli_test keyhash_badselftest${record})
endforeach()

# Every SHA-256 transform of the build that the CPU runs, on the same
# inputs, against libcrypto and against each other.
vornkit_add_gtest(keyhash_transform_test keyhash_transform_test.cpp)
target_include_directories(keyhash_transform_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(keyhash_transform_test PRIVATE vornkit_test_digest OpenSSL::Crypto)

# Which transform runs: the probes against the kernel's CPU flags, and the
# compression seen at the transform functions, whose references from the
# table the link sends through counting wrappers.  Run once as it is and
# once with VORNKIT_KEYHASH_TRANSFORM naming each transform, or nothing
# this build has.
vornkit_add_gtest(keyhash_dispatch_test keyhash_dispatch_test.cpp)
target_include_directories(keyhash_dispatch_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(keyhash_dispatch_test PRIVATE Vornkit::keyhash_context)
foreach(fn 15portable_blocks 13sha_ni_blocks 11avx2_blocks 12ssse3_blocks 15arm_sha2_blocks)
  target_link_options(keyhash_dispatch_test PRIVATE
    -Wl,--wrap=_ZN12keyhash_impl${fn}EP15keyhash_contextPKhm)
endforeach()
foreach(name sha-ni avx2 ssse3 arm-sha2 portable no-such-transform)
  add_test(NAME keyhash_dispatch_with_${name} COMMAND keyhash_dispatch_test)
  set_tests_properties(keyhash_dispatch_with_${name} PROPERTIES
    ENVIRONMENT VORNKIT_KEYHASH_TRANSFORM=${name})
endforeach()

# The same without GoogleTest or libcrypto, as a cross build runs them.
include(${CMAKE_CURRENT_SOURCE_DIR}/keyhash_transform_check.cmake)

# The library's first use from several threads at once, for a build with
# -fsanitize=thread (.ci/run makes one of just this), with and without the
# variable to read.
add_executable(keyhash_thread_test keyhash_thread_test.cpp)
target_link_libraries(keyhash_thread_test PRIVATE Vornkit::keyhash_context OpenSSL::Crypto)
add_test(NAME keyhash_threads COMMAND keyhash_thread_test)
add_test(NAME keyhash_threads_with_variable COMMAND keyhash_thread_test)
set_tests_properties(keyhash_threads_with_variable PROPERTIES
  ENVIRONMENT VORNKIT_KEYHASH_TRANSFORM=avx2)
