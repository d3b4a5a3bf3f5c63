# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The tests of such a build run under qemu-aarch64 (Debian's qemu-user) when
# it is installed: ctest starts every test program through it, on the CPU
# model VORNKIT_QEMU_CPU names ("max" has the SHA-2 instructions).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries from the target's root only; programs from the host.
set(VORNKIT_AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "Root of the aarch64 headers and libraries")
set(CMAKE_FIND_ROOT_PATH ${VORNKIT_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(VORNKIT_QEMU_CPU max CACHE STRING "CPU model qemu-aarch64 gives the tests")
find_program(VORNKIT_QEMU_AARCH64 qemu-aarch64)
if(VORNKIT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${VORNKIT_QEMU_AARCH64} -L ${VORNKIT_AARCH64_SYSROOT} -cpu ${VORNKIT_QEMU_CPU})
endif()
