# Cross-building tavo-sfx for AArch64 Linux with Debian's cross compiler:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake -DBUILD_TESTING=OFF
#   cmake --build build-aarch64 --target tavo-sfx
# scripts/test --aarch64 does that and runs the extractor under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVO_CROSS_PREFIX aarch64-linux-gnu)

find_program(TAVO_CROSS_CXX ${TAVO_CROSS_PREFIX}-g++)
find_program(TAVO_CROSS_CC ${TAVO_CROSS_PREFIX}-gcc)
if(NOT TAVO_CROSS_CXX OR NOT TAVO_CROSS_CC)
  message(FATAL_ERROR "${TAVO_CROSS_PREFIX}-g++ not found: run scripts/setup --aarch64")
endif()
set(CMAKE_C_COMPILER ${TAVO_CROSS_CC})
set(CMAKE_CXX_COMPILER ${TAVO_CROSS_CXX})

set(CMAKE_FIND_ROOT_PATH /usr/${TAVO_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The extractor runs under qemu when it is at hand.
find_program(TAVO_QEMU qemu-aarch64)
if(TAVO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVO_QEMU})
endif()
