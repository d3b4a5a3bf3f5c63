# The hardening that distributions build every package with, on by default
# for every target of this tree: stack protector, fortified C library calls
# on optimised builds, control-flow protection on x86-64, position-
# independent executables, and relocations read-only and bound at start-up
# (so no lazy binding runs on the stack later, with a key in reach) on a
# stack that cannot be executed.  tests/install/hardening_test.sh reads the
# built files for each of these.
option(VORNKIT_HARDEN "Build with the usual hardening flags" ON)
if(NOT VORNKIT_HARDEN)
  return()
endif()

include(CheckCXXSourceCompiles)
include(CheckPIESupported)

add_compile_options(-fstack-protector-strong)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_compile_options(-fcf-protection)
endif()

# Level 3 checks sizes the compiler only knows at run time; it needs
# __builtin_dynamic_object_size (GCC 12, clang 9), and a compiler without it
# gets level 2.  The C library acts on it only with optimisation, which
# Debug builds have not.  Some compilers define a level of their own: it is
# undefined first so that this one holds without a redefinition warning.
check_cxx_source_compiles([=[
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no __builtin_dynamic_object_size
#endif
int main() { return 0; }
]=] VORNKIT_HAVE_DYNAMIC_OBJECT_SIZE)

# listpeek builds each dump line with two-byte copies into an output buffer
# whose room the compiler knows only at run time: level 3 turns each copy
# into a call of the checking memcpy, which makes the dump several times
# slower.  Level 2 checks the copies whose sizes are known when compiling,
# at no cost there, and is what listpeek's program and core library get.
if(VORNKIT_HAVE_DYNAMIC_OBJECT_SIZE)
  set(vornkit_fortify_level "$<IF:$<IN_LIST:$<TARGET_PROPERTY:NAME>,listpeek;listpeek_core>,2,3>")
else()
  set(vornkit_fortify_level 2)
endif()
add_compile_options(
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:SHELL:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${vornkit_fortify_level}>")

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES C CXX)

add_link_options("LINKER:-z,relro,-z,now" "LINKER:-z,noexecstack")
