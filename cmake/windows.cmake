# The Windows build (see cmake/mingw-w64.cmake): the extractor tavo-sfx.exe
# and the tool tavo.exe on the Win32 service layer, both linked statically
# so that they import nothing but system DLLs, and their tests under wine.

set(TAVO_WIN32_DEFINITIONS WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
# Every program carries its own C++ runtime, libgcc and thread library.
add_link_options(-static)

# Each program carries a manifest and its version information
# (cmake/windows/): it runs as its invoker, never elevated (Windows would
# otherwise ask to elevate a program without one named setup.exe or
# install.exe, as self-extractors are), takes long paths, and names the
# versions of Windows it was made for, so that none treats it as an old
# program.
enable_language(RC)
set(TAVO_RC_MANIFEST ${CMAKE_BINARY_DIR}/resources/program.manifest)
file(READ ${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest manifest)
string(REGEX REPLACE "<!--[^>]*-->" "" manifest "${manifest}")
string(REGEX REPLACE "\n *" "" manifest "${manifest}")
file(CONFIGURE OUTPUT ${TAVO_RC_MANIFEST} CONTENT "${manifest}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest)
# A program named with SMALL carries its file version once, as the number
# Explorer shows, not as a string too.
function(tavo_program_resources target name description)
  set(TAVO_RC_NAME ${name})
  set(TAVO_RC_DESCRIPTION ${description})
  if("SMALL" IN_LIST ARGN)
    set(TAVO_RC_FILE_VERSION_STRING "")
  else()
    set(TAVO_RC_FILE_VERSION_STRING "      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${TAVO_RC_MANIFEST})
  target_sources(${target} PRIVATE ${rc})
endfunction()

# --- The Win32 service layer. -------------------------------------------------
file(GLOB TAVO_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32_*.cpp)
list(FILTER TAVO_WIN32_SOURCES EXCLUDE REGEX "_main\\.cpp$")
add_library(tavo_win32 STATIC ${TAVO_WIN32_SOURCES})
# ntdll: the relative opens inside a directory handle (NtCreateFile).
target_link_libraries(tavo_win32 PUBLIC tavo_core ntdll)
target_compile_definitions(tavo_win32 PUBLIC ${TAVO_WIN32_DEFINITIONS})
target_compile_options(tavo_win32 PRIVATE ${TAVO_WARNINGS} -fno-exceptions -fno-rtti)

# --- Encoders (host side: full standard library). -----------------------------
file(GLOB TAVO_ENCODER_SOURCES CONFIGURE_DEPENDS src/encoders/*.cpp)
add_library(tavo_encoders STATIC ${TAVO_ENCODER_SOURCES})
target_link_libraries(tavo_encoders PUBLIC tavo_core)
target_compile_options(tavo_encoders PRIVATE ${TAVO_WARNINGS})

# --- The stamping and packing tools, built for the build machine. ------------
include(cmake/host_tools.cmake)

# --- The extractor. -----------------------------------------------------------
# Small, as on Linux (cmake/posix_sfx.cmake): no C runtime start, but a
# start of its own (sfx/runtime/win32_start.cpp) over the splitting of the
# command line and the memory functions of msvcrt.dll, with string
# functions of its own (sfx/runtime/win32_libc.cpp); its image packed
# (sfx/packer) behind an entry that unpacks it at start
# (sfx/runtime/win32_entry.cpp); the two LZW decoders at -O2, for speed.
file(GLOB TAVO_SFX_RUNTIME_SOURCES CONFIGURE_DEPENDS sfx/runtime/win32_*.cpp)
add_library(tavo_sfx_objects OBJECT ${TAVO_CORE_SOURCES} ${TAVO_WIN32_SOURCES} sfx/win32_main.cpp
                                    ${TAVO_SFX_RUNTIME_SOURCES})
target_include_directories(tavo_sfx_objects PRIVATE src)
# Its own build of the core leaves out the decoders of the methods it
# refuses (expand/methods.cpp).
target_compile_definitions(tavo_sfx_objects PRIVATE ${TAVO_WIN32_DEFINITIONS} TAVO_EXTRACTOR_ONLY)
# No -ffunction-sections: each section of an object is aligned to 16 bytes,
# which costs more than the few functions the link could leave out. No
# -fdata-sections either: it puts zero-initialised data (the memory arena,
# the path buffers) into .data, that is into the file.
# Code that packs better, as on Linux (cmake/posix_sfx.cmake); here also
# without the hoisting of loop invariants, the merging of tails and sibling
# calls (194 bytes of the packed image; a whole extraction of stored,
# method-3 and method-9 members under wine no slower).
set(TAVO_SFX_PACKS_BETTER -fno-schedule-insns2 -fno-caller-saves -fno-if-conversion -fno-tree-dominator-opts
                          -fno-tree-sink -fno-move-loop-invariants -fno-tree-tail-merge -fno-optimize-sibling-calls)
# Smaller still where built for size (105 bytes of the packed image, all of
# them in code that runs once a member or once a run; the block loops come
# out as before): no functions split for partial inlining, no jump tables,
# no prologues moved into the paths that need them. The decoders built for
# speed get them back.
set(TAVO_SFX_COLD -fno-partial-inlining -fno-jump-tables -fno-shrink-wrap)
# Of the alignment -O2 gives, the decoders keep their loops' only: the
# rest is 99 bytes of the packed image, and no slower (timed under wine).
set(TAVO_SFX_FOR_SPEED -fschedule-insns2 -fcaller-saves -fif-conversion -ftree-dominator-opts -ftree-sink
                       -fpartial-inlining -fjump-tables -fshrink-wrap -fmove-loop-invariants -ftree-tail-merge
                       -foptimize-sibling-calls -fno-align-functions -fno-align-jumps -fno-align-labels)
# The stack is 16-byte aligned at every call, as the Windows x64 convention
# has it (the entry enters the start so too): no function realigns it. And
# its first megabyte is committed from the start (the link's --stack), far
# more than the extractor ever takes, so that a frame of more than a page
# needs no probe of the pages on its way.
set(TAVO_SFX_STACK -mincoming-stack-boundary=4 -mno-stack-arg-probe)
target_compile_options(tavo_sfx_objects PRIVATE ${TAVO_WARNINGS}
  ${TAVO_SFX_SMALL} ${TAVO_SFX_PACKS_BETTER} ${TAVO_SFX_COLD} ${TAVO_SFX_STACK} -g -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -mcmodel=small -flto -malign-data=abi)
# Optimized across files at the link (-flto), but for the entry, which runs
# before the image is there and which the layout places by its object. (The
# stub block has a section of its own, sfx/win32_main.cpp.)
set_source_files_properties(sfx/runtime/win32_entry.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo_sfx_objects>:-fno-lto>")
string(REPLACE ";" "$<SEMICOLON>" speed "${TAVO_SFX_FOR_SPEED}")
set_source_files_properties(src/decoders/lzw.cpp src/decoders/lzw_reuse.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo_sfx_objects>:-O2;-fno-lto;${speed}>")
set_source_files_properties(src/decoders/lz_huffman.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo_sfx_objects>:-Os;-fno-lto;${speed}>")
# The extractor's own string functions, compiled so that the compiler does
# not turn their loops back into calls of themselves.
set_source_files_properties(sfx/runtime/win32_libc.cpp PROPERTIES
  COMPILE_OPTIONS "-ffreestanding;-fno-tree-loop-distribute-patterns;-fno-lto")

# Two links from one layout: the image plain in the file, and packed.
set(TAVO_IMAGE_TYPE "")
configure_file(sfx/runtime/win32_stub.ld.in ${CMAKE_BINARY_DIR}/tavo-sfx-image.ld @ONLY)
set(TAVO_IMAGE_TYPE "(NOLOAD)")
configure_file(sfx/runtime/win32_stub.ld.in ${CMAKE_BINARY_DIR}/tavo-sfx.ld @ONLY)
# At its preferred address always (the image's addresses are its own), so
# with nothing to relocate; an address below 2 GB, where the entry's
# addresses are 32-bit numbers (sfx/runtime/x86_64_unpack.h).
set(TAVO_SFX_LINK_OPTIONS ${TAVO_SFX_SMALL} ${TAVO_SFX_PACKS_BETTER} ${TAVO_SFX_STACK} -g -mcmodel=small -flto -flto-partition=one -nostdlib -nostartfiles -Wl,-e,tavo_unpack -Wl,--gc-sections
  -Wl,--disable-dynamicbase -Wl,--disable-reloc-section -Wl,--image-base,0x400000 -Xlinker --stack -Xlinker 0x200000,0x100000)
add_executable(tavo-sfx-image $<TARGET_OBJECTS:tavo_sfx_objects>)
# Its symbols and their source lines (-g) tell bench/stub_size.sh where
# the bytes go; the packed link leaves them out.
target_link_options(tavo-sfx-image PRIVATE ${TAVO_SFX_LINK_OPTIONS} -Wl,-T,${CMAKE_BINARY_DIR}/tavo-sfx-image.ld)
target_link_libraries(tavo-sfx-image PRIVATE kernel32 ntdll msvcrt gcc)
set_target_properties(tavo-sfx-image PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                                LINK_DEPENDS ${CMAKE_BINARY_DIR}/tavo-sfx-image.ld)

set(packed ${CMAKE_BINARY_DIR}/tavo-sfx-packed.c)
add_custom_command(OUTPUT ${packed}
  COMMAND ${TAVO_HOST_PACK} pack $<TARGET_FILE:tavo-sfx-image> ${packed}
  DEPENDS tavo-sfx-image ${TAVO_HOST_PACK}
  COMMENT "Packing the image of tavo-sfx.exe")
add_executable(tavo-sfx $<TARGET_OBJECTS:tavo_sfx_objects> ${packed})
target_link_options(tavo-sfx PRIVATE ${TAVO_SFX_LINK_OPTIONS} -s -Wl,-T,${CMAKE_BINARY_DIR}/tavo-sfx.ld)
target_link_libraries(tavo-sfx PRIVATE kernel32 ntdll msvcrt gcc)
# (Relinked when the packing tool changes: its last step rewrites the link.)
set_target_properties(tavo-sfx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                          LINK_DEPENDS "${CMAKE_BINARY_DIR}/tavo-sfx.ld;${TAVO_HOST_PACK}")
add_dependencies(tavo-sfx tavo_host_stamp)
tavo_program_resources(tavo-sfx tavo-sfx "tavo self-extractor" SMALL)
add_custom_command(TARGET tavo-sfx POST_BUILD
  COMMAND ${TAVO_HOST_PACK} finish $<TARGET_FILE:tavo-sfx-image> $<TARGET_FILE:tavo-sfx>
  COMMAND ${TAVO_HOST_STAMP} $<TARGET_FILE:tavo-sfx>
  COMMENT "Checking the packed image and stamping the archive start offset into tavo-sfx.exe")

# --- The tool. ------------------------------------------------------------------
option(TAVO_WINDOWS_TOOL "Build tavo.exe" ON)
if(TAVO_WINDOWS_TOOL)
  set(TAVO_STUB_DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_subdirectory(tools)
  tavo_program_resources(tavo tavo "tavo archive tool")
endif()

# --- Tests, run under wine. ---------------------------------------------------
find_package(GTest QUIET)
if(TAVO_TESTS AND NOT GTest_FOUND AND NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(WARNING "GoogleTest's sources (Debian: libgtest-dev) not found: the Windows tests are not built")
  set(TAVO_TESTS OFF)
endif()
if(TAVO_TESTS)
  enable_testing()
  if(NOT GTest_FOUND)
    # Debian ships GoogleTest's sources: build them with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()

  # Sources that stand on POSIX (processes, descriptors, signals) stay on
  # POSIX: everything else is built for Windows too.
  function(tavo_drop_posix_sources list)
    set(kept "")
    foreach(src ${${list}})
      file(STRINGS ${src} posix REGEX "#include [<\"](sys/|unistd|fcntl|signal|termios|poll|support/process\\.h|platform/posix_)")
      if(NOT posix)
        list(APPEND kept ${src})
      endif()
    endforeach()
    set(${list} ${kept} PARENT_SCOPE)
  endfunction()

  file(GLOB TAVO_SUPPORT_SOURCES CONFIGURE_DEPENDS tests/support/*.cpp)
  tavo_drop_posix_sources(TAVO_SUPPORT_SOURCES)
  add_library(tavo_test_support STATIC ${TAVO_SUPPORT_SOURCES})
  target_include_directories(tavo_test_support PUBLIC tests src)
  target_link_libraries(tavo_test_support PUBLIC tavo_core tavo_encoders GTest::gtest)
  target_compile_options(tavo_test_support PRIVATE ${TAVO_WARNINGS})
  target_compile_options(tavo_test_support PUBLIC -include ${CMAKE_SOURCE_DIR}/tools/win32/msvcrt_compat.h)

  # The core's tests on the in-memory machine, as on every platform; the
  # POSIX layer's and the POSIX processes' tests stay on POSIX.
  file(GLOB TAVO_TEST_SOURCES CONFIGURE_DEPENDS tests/*_test.cpp)
  tavo_drop_posix_sources(TAVO_TEST_SOURCES)
  file(GLOB TAVO_WIN32_TESTS CONFIGURE_DEPENDS tests/windows/*_test.cpp)
  if(NOT TARGET tavo)
    list(FILTER TAVO_WIN32_TESTS EXCLUDE REGEX "_tool_test\\.cpp$")
    list(FILTER TAVO_TEST_SOURCES EXCLUDE REGEX "option_parser_test\\.cpp$")
  endif()
  list(APPEND TAVO_TEST_SOURCES ${TAVO_WIN32_TESTS})
  file(GLOB TAVO_WIN32_TEST_SUPPORT CONFIGURE_DEPENDS tests/windows/support/*.cpp)
  foreach(src ${TAVO_TEST_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${TAVO_WIN32_TEST_SUPPORT})
    target_include_directories(${name} PRIVATE tests/windows)
    target_link_libraries(${name} PRIVATE tavo_test_support tavo_win32 tavo_browser GTest::gtest_main)
    target_compile_options(${name} PRIVATE ${TAVO_WARNINGS})
    target_compile_definitions(${name} PRIVATE TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_VERSION="${PROJECT_VERSION}")
    if(src MATCHES "tests/windows/")
      target_link_libraries(${name} PRIVATE version)  # the programs' version information
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    add_dependencies(${name} tavo-sfx)
    if(TARGET tavo)
      add_dependencies(${name} tavo)
      target_link_libraries(${name} PRIVATE tavo_options)  # the tool's command-line parser
    endif()
    # One wine process per test program: wine's start costs more than most tests.
    add_test(NAME ${name} COMMAND ${name})
    file(STRINGS ${src} console_tests REGEX "^TEST.*Console")
    if(src MATCHES "tests/windows/" AND console_tests AND TAVO_WINE)
      # Once more with a terminal, where wine gives the program a console:
      # the tests that need one run only then.
      add_test(NAME ${name}_console
        COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/with_terminal.sh ${TAVO_WINE} $<TARGET_FILE:${name}>
                --gtest_filter=*Console* --gtest_color=no)
    endif()
  endforeach()

  # A self-extractor signed as shippers sign one: osslsigncode signs and
  # verifies, with a key and certificate openssl makes for the run.
  find_program(TAVO_OSSLSIGNCODE osslsigncode)
  find_program(TAVO_OPENSSL openssl)
  if(TAVO_WINE AND TARGET tavo AND TAVO_OSSLSIGNCODE AND TAVO_OPENSSL)
    add_test(NAME signed_sfx COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/signed_sfx.sh ${TAVO_WINE} ${CMAKE_BINARY_DIR})
  elseif(TAVO_WINE AND TARGET tavo)
    message(WARNING "osslsigncode or openssl not found (scripts/setup --windows): signed self-extractors are not tested")
  endif()
  # The self-extractor alone on a console of its own, which wine gives the
  # first program on a terminal (script, from bsdutils, makes one).
  find_program(TAVO_SCRIPT script)
  if(TAVO_WINE AND TARGET tavo AND TAVO_SCRIPT)
    add_test(NAME press_any_key COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/press_any_key.sh ${TAVO_WINE} ${CMAKE_BINARY_DIR})
  endif()
endif()
