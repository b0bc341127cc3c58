# Cross-building for 64-bit Windows with the MinGW-w64 compilers:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVO_MINGW_PREFIX x86_64-w64-mingw32)

# The posix thread model where both are installed: its std::thread and
# friends come with the static runtime like everything else.
foreach(suffix -posix "")
  find_program(TAVO_MINGW_CXX ${TAVO_MINGW_PREFIX}-g++${suffix})
  if(TAVO_MINGW_CXX)
    find_program(TAVO_MINGW_CC ${TAVO_MINGW_PREFIX}-gcc${suffix})
    break()
  endif()
endforeach()
if(NOT TAVO_MINGW_CXX OR NOT TAVO_MINGW_CC)
  message(FATAL_ERROR "${TAVO_MINGW_PREFIX}-g++ not found: run scripts/setup --windows")
endif()
set(CMAKE_C_COMPILER ${TAVO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TAVO_MINGW_CXX})
set(CMAKE_RC_COMPILER ${TAVO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under wine when it is at hand.
find_program(TAVO_WINE NAMES wine wine64)
if(TAVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVO_WINE})
endif()
