# The extractor tavo-sfx on a POSIX system. Shipped inside every
# self-extractor, so it must run on any Linux of the same CPU, and its size
# is the price of every self-extractor. Built one of three ways:
#   - on x86-64 and AArch64 Linux with GCC: static, on a C library of its
#     own (sfx/runtime: system calls, a start, the memory copies), its image
#     packed (sfx/packer) behind an entry that unpacks it at start
#     (sfx/runtime/linux_entry.cpp);
#   - elsewhere with GCC where musl is at hand: static against musl;
#   - otherwise: linked dynamically, with a warning.
# The core needs nothing of the C++ runtime library, only libstdc++'s headers.
option(TAVO_STATIC_SFX "Build tavo-sfx as a static executable where the compiler allows" ON)
set(TAVO_SFX_FILE ${CMAKE_BINARY_DIR}/tavo-sfx)
find_file(TAVO_MUSL_SPECS musl-gcc.specs
  PATHS /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/lib /usr/local/musl/lib NO_DEFAULT_PATH)
find_path(TAVO_MUSL_INCLUDE stdio.h
  PATHS /usr/include/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/include NO_DEFAULT_PATH)
set(TAVO_SFX_STATIC OFF)
set(TAVO_SFX_OWN_RUNTIME OFF)
if(TAVO_STATIC_SFX AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_C_COMPILER_ID STREQUAL "GNU"
   AND NOT TAVO_SANITIZE AND NOT TAVO_FUZZ)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|aarch64)$")
    set(TAVO_SFX_OWN_RUNTIME ON)
    set(TAVO_SFX_STATIC ON)
  elseif(TAVO_MUSL_SPECS AND TAVO_MUSL_INCLUDE)
    set(TAVO_SFX_STATIC ON)
  endif()
endif()

if(NOT TAVO_SFX_STATIC)
  if(NOT TAVO_STATIC_SFX)
    set(why "TAVO_STATIC_SFX is OFF")
  elseif(TAVO_SANITIZE OR TAVO_FUZZ)
    set(why "sanitizer and fuzzing builds link it dynamically")
  elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_C_COMPILER_ID STREQUAL "GNU")
    set(why "the compiler is ${CMAKE_CXX_COMPILER_ID}, and the static build needs GCC")
  else()
    set(why "musl-gcc's specs or musl's headers were not found (Debian: musl-tools)")
  endif()
  message(WARNING "tavo-sfx will be linked dynamically, not as a static executable: ${why}. "
                  "Self-extractors made with it need this system's C and C++ libraries.")
endif()

# The options of the static builds' compiles: small code
# (TAVO_SFX_SMALL), nothing of the C++ runtime, nothing the start or a
# debugger would read.
set(TAVO_SFX_COMPILE_OPTIONS ${TAVO_WARNINGS}
  ${TAVO_SFX_SMALL} -g -fno-jump-tables -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
# Small code, but the two LZW decoders run clearly faster at -O2, as
# measured by bench/run.sh (a quarter faster than small code), and with
# the compiler's own choices of inlining, not those across files at the
# link (3 % slower), with jump tables and vectorized loops (4 % slower
# without). (The method-11 decoder stays small, -Os:
# its fast loop's helpers are inlined by force, which gives most of what
# -O2 gave for 0.7 KB less.)
set(TAVO_SFX_FAST_SOURCES src/decoders/lzw.cpp src/decoders/lzw_reuse.cpp)

# Where the image is packed, code that packs better: GCC's second
# scheduling pass, the saving of registers around calls, if-conversion,
# the dominator optimizations and code sinking make code a little faster
# or smaller but less alike from function to function, so that it packs
# worse (some 1.3 KB of the x86-64 file, by bench/stub_size.sh); so do,
# by 80 bytes more, the analysis of what a call modifies, the folding of
# identical functions, shrink-wrapping, the propagation of known bits,
# forward propagation and sibling calls (a whole extraction of stored,
# method-3, -9 and -11 members no slower without them). The
# decoders built for speed keep them all (the LZW ones run 3 % slower
# without the saving of registers, methods 8 and 9 2 to 3 % slower without
# the scheduling, by bench/run.sh).
set(TAVO_SFX_PACKS_BETTER "")
set(TAVO_SFX_FOR_SPEED "")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(TAVO_SFX_PACKS_BETTER -fno-schedule-insns2 -fno-caller-saves -fno-if-conversion -fno-tree-dominator-opts
                            -fno-tree-sink -fno-inline-small-functions -fno-tree-pre -fno-tree-ch
                            -fno-tree-tail-merge -fno-tree-fre -fno-tree-loop-im -fno-move-loop-invariants
                            -fno-ira-hoist-pressure -fno-ipa-modref -fno-ipa-icf -fno-shrink-wrap
                            -fno-tree-bit-ccp -fno-forward-propagate -fno-optimize-sibling-calls)
  set(TAVO_SFX_FOR_SPEED -fschedule-insns2 -fcaller-saves -fif-conversion -ftree-dominator-opts -ftree-sink
                         -finline-small-functions -ftree-pre -ftree-ch -ftree-tail-merge -ftree-fre -ftree-loop-im
                         -fmove-loop-invariants -fira-hoist-pressure -fipa-modref -fipa-icf -fshrink-wrap
                         -ftree-bit-ccp -fforward-propagate -foptimize-sibling-calls)
endif()

# The packing of the extractor's image (sfx/packer), for the packing tool
# and its test.
add_library(tavo_pack_image STATIC sfx/packer/pack_image.cpp)
target_include_directories(tavo_pack_image PUBLIC sfx/packer)
target_compile_options(tavo_pack_image PRIVATE ${TAVO_WARNINGS})

if(TAVO_SFX_OWN_RUNTIME)
  # The objects, once for the two links below.
  file(GLOB TAVO_SFX_RUNTIME_SOURCES CONFIGURE_DEPENDS sfx/runtime/linux_*.c sfx/runtime/linux_*.cpp)
  add_library(tavo_sfx_objects OBJECT ${TAVO_CORE_SOURCES} ${TAVO_POSIX_SOURCES} sfx/posix_main.cpp
                                      ${TAVO_SFX_RUNTIME_SOURCES})
  target_include_directories(tavo_sfx_objects PRIVATE src)
  # Its own build of the core leaves out the decoders of the methods it
  # refuses (expand/methods.cpp).
  target_compile_definitions(tavo_sfx_objects PRIVATE TAVO_EXTRACTOR_ONLY)
  # Linked at fixed addresses: -fno-pie gives shorter addressing. Optimized
  # across files at the link (-flto), but for the entry, which runs before
  # the image is there and which the layout places by its object.
  target_compile_options(tavo_sfx_objects PRIVATE ${TAVO_SFX_COMPILE_OPTIONS} ${TAVO_SFX_PACKS_BETTER} -fno-pie -flto)
  set_source_files_properties(sfx/runtime/linux_entry.cpp PROPERTIES
    COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo_sfx_objects>:-fno-lto>")
  # The stub block, plain in the file behind the entry, aligned only as the
  # processor needs (GCC would give a struct of its size 32 bytes on x86-64).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set_source_files_properties(sfx/posix_main.cpp PROPERTIES
      COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo_sfx_objects>:-malign-data=abi>")
  endif()
  string(REPLACE ";" "$<SEMICOLON>" speed "${TAVO_SFX_FOR_SPEED}")
  set_source_files_properties(${TAVO_SFX_FAST_SOURCES} PROPERTIES
    COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo_sfx_objects>:-O2;-fjump-tables;-fno-lto;${speed}>")
  # The method-11 decoder at -Os and outside the optimization across files:
  # 2 to 3 % faster than at -Oz within it, for some 50 bytes.
  set_source_files_properties(src/decoders/lz_huffman.cpp PROPERTIES
    COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo_sfx_objects>:-Os;-fno-lto;${speed}>")
  # The memory copies run for every block: built for speed, and so that the
  # compiler does not turn their loops back into calls of themselves.
  set_source_files_properties(sfx/runtime/linux_memory.c PROPERTIES
    COMPILE_OPTIONS "-O2;-ffreestanding;-fno-tree-loop-distribute-patterns;-fno-lto")

  # Two links from one layout: the image plain in the file, and packed.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(TAVO_PAGE 0x10000)  # 4, 16 and 64 KB pages all divide it
  else()
    set(TAVO_PAGE 0x1000)
  endif()
  # The image's sections, in both links at the same places: the code and
  # read-only data padded to the page's end (which the entry unpacks into
  # too, zeros), the data from the next page, the zeroed data behind it.
  set(code [=[tavo_image_start = .;
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
    . = ALIGN(@TAVO_PAGE@);
    tavo_image_code_end = .;]=])
  set(data [=[*(.data .data.*)
    tavo_image_end = .;]=])
  set(zeroed [=[. = ALIGN(64);
    *(.bss .bss.*)
    *(COMMON)
    tavo_image_room_end = .;]=])
  string(CONFIGURE "${code}" code @ONLY)
  set(TAVO_IMAGE_SEGMENTS "  code PT_LOAD FLAGS(7);\n  data PT_LOAD FLAGS(6);")
  set(TAVO_IMAGE_SECTIONS ".text 0x500000 : {\n    ${code}\n  } :code\n  .data : {\n    ${data}\n  } :data\n  .bss : {\n    ${zeroed}\n  } :data")
  set(TAVO_FILE_HEADERS "")
  set(TAVO_FILE_HEADERS_CHECK 1)
  configure_file(sfx/runtime/linux_stub.ld.in ${CMAKE_BINARY_DIR}/tavo-sfx-image.ld @ONLY)
  set(TAVO_FILE_HEADERS "FILEHDR PHDRS")
  set(TAVO_FILE_HEADERS_CHECK "SIZEOF_HEADERS == 64 + 2 * 56")
  set(TAVO_IMAGE_SEGMENTS "")
  set(TAVO_IMAGE_SECTIONS ".image 0x500000 (NOLOAD) : {\n    ${code}\n    ${data}\n    ${zeroed}\n  } :file")
  configure_file(sfx/runtime/linux_stub.ld.in ${CMAKE_BINARY_DIR}/tavo-sfx.ld @ONLY)
  # No build-id note, no RELRO (nothing would protect it), no page-sized
  # padding between the segments.
  set(TAVO_SFX_LINK_OPTIONS ${TAVO_SFX_SMALL} ${TAVO_SFX_PACKS_BETTER} -g -flto -flto-partition=one -ffunction-sections -fdata-sections
    -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none
    -Wl,-z,max-page-size=${TAVO_PAGE} -Wl,-z,norelro)
  include(CheckLinkerFlag)
  check_linker_flag(C -Wl,--no-warn-rwx-segments TAVO_LD_KNOWS_RWX_WARNING)
  if(TAVO_LD_KNOWS_RWX_WARNING)
    list(APPEND TAVO_SFX_LINK_OPTIONS -Wl,--no-warn-rwx-segments)  # the image's code, for the entry
  endif()

  add_executable(tavo-sfx-image $<TARGET_OBJECTS:tavo_sfx_objects>)
  # Its symbols and their source lines (-g) tell bench/stub_size.sh where
  # the bytes go; the packed link leaves them out.
  target_link_options(tavo-sfx-image PRIVATE ${TAVO_SFX_LINK_OPTIONS} -Wl,-T,${CMAKE_BINARY_DIR}/tavo-sfx-image.ld)
  target_link_libraries(tavo-sfx-image PRIVATE gcc)  # whatever helper the compiler calls
  set_target_properties(tavo-sfx-image PROPERTIES LINKER_LANGUAGE C RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                                  LINK_DEPENDS ${CMAKE_BINARY_DIR}/tavo-sfx-image.ld)

  # The packing and stamping tools, for the build machine: built here, or
  # for a cross build by a project of their own.
  if(CMAKE_CROSSCOMPILING)
    include(cmake/host_tools.cmake)
    set(pack ${TAVO_HOST_PACK})
    set(stamp ${TAVO_HOST_STAMP})
    set(tools tavo_host_stamp)
  else()
    add_executable(tavo-pack-image sfx/packer/pack_image_main.cpp)
    target_link_libraries(tavo-pack-image PRIVATE tavo_pack_image)
    target_compile_options(tavo-pack-image PRIVATE ${TAVO_WARNINGS})
    set(pack $<TARGET_FILE:tavo-pack-image>)
    set(stamp $<TARGET_FILE:tavo-stamp>)
    set(tools tavo-pack-image tavo-stamp)
  endif()

  set(packed ${CMAKE_BINARY_DIR}/tavo-sfx-packed.c)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${pack} pack $<TARGET_FILE:tavo-sfx-image> ${packed}
    DEPENDS tavo-sfx-image ${tools}
    COMMENT "Packing the image of tavo-sfx")
  add_executable(tavo-sfx $<TARGET_OBJECTS:tavo_sfx_objects> ${packed})
  target_link_options(tavo-sfx PRIVATE ${TAVO_SFX_LINK_OPTIONS} -s -Wl,-T,${CMAKE_BINARY_DIR}/tavo-sfx.ld)
  target_link_libraries(tavo-sfx PRIVATE gcc)
  set_target_properties(tavo-sfx PROPERTIES LINKER_LANGUAGE C RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                            LINK_DEPENDS "${CMAKE_BINARY_DIR}/tavo-sfx.ld;${pack}")
  # Where the build can run what it makes (itself or under an emulator),
  # the packed extractor must start: an entry that called into the image
  # before unpacking it would not.
  set(started "")
  if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    set(started COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tavo-sfx> --help > /dev/null)
  endif()
  add_custom_command(TARGET tavo-sfx POST_BUILD
    COMMAND ${pack} finish $<TARGET_FILE:tavo-sfx-image> $<TARGET_FILE:tavo-sfx>
    ${started}
    COMMAND ${stamp} $<TARGET_FILE:tavo-sfx>
    COMMENT "Checking the packed image and stamping the archive start offset into tavo-sfx")
  add_dependencies(tavo-sfx ${tools})
elseif(TAVO_SFX_STATIC)
  set(musl_includes "")
  foreach(d ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(d MATCHES "/c\\+\\+/")
      list(APPEND musl_includes "SHELL:-isystem ${d}")
    endif()
  endforeach()
  list(APPEND musl_includes "SHELL:-isystem ${TAVO_MUSL_INCLUDE}")
  foreach(d ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(d MATCHES "/gcc/.*/include$")
      list(APPEND musl_includes "SHELL:-isystem ${d}")
    endif()
  endforeach()
  add_executable(tavo-sfx ${TAVO_CORE_SOURCES} ${TAVO_POSIX_SOURCES} sfx/posix_main.cpp)
  target_include_directories(tavo-sfx PRIVATE src)
  target_compile_definitions(tavo-sfx PRIVATE TAVO_EXTRACTOR_ONLY)
  target_compile_options(tavo-sfx PRIVATE ${TAVO_SFX_COMPILE_OPTIONS}
    -nostdinc "-D__GLIBC_PREREQ(major,minor)=0" ${musl_includes})
  set_source_files_properties(${TAVO_SFX_FAST_SOURCES} PROPERTIES
    COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tavo-sfx>:-O2>")
  # Linked by the C driver with musl's specs: no C++ runtime library at all.
  # No RELRO: musl's static start-up never write-protects that region (it
  # stays writable at run time), and asking for one only pads the file up to
  # a page boundary, up to 4 KB of nothing.
  set_target_properties(tavo-sfx PROPERTIES LINKER_LANGUAGE C RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(tavo-sfx PRIVATE -static -specs=${TAVO_MUSL_SPECS} -Wl,--gc-sections -Wl,--build-id=none
    -Wl,-z,noseparate-code -Wl,-z,norelro -Wl,-z,common-page-size=64 -s)
  # The stamped start is the file's length, so packaging must find nothing
  # left to strip: the compilers' .comment goes too (musl's start files
  # bring one), as the strip steps of packaging would remove it.
  if(CMAKE_STRIP)
    add_custom_command(TARGET tavo-sfx POST_BUILD
      COMMAND ${CMAKE_STRIP} --remove-section=.comment $<TARGET_FILE:tavo-sfx>)
  endif()
  add_custom_command(TARGET tavo-sfx POST_BUILD
    COMMAND tavo-stamp $<TARGET_FILE:tavo-sfx>
    COMMENT "Stamping the archive start offset into tavo-sfx")
  add_dependencies(tavo-sfx tavo-stamp)
else()
  add_executable(tavo-sfx sfx/posix_main.cpp)
  target_link_libraries(tavo-sfx PRIVATE tavo_posix tavo_core)
  target_compile_options(tavo-sfx PRIVATE ${TAVO_WARNINGS} -fno-exceptions -fno-rtti)
  set_target_properties(tavo-sfx PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # Stripped as the static one is (a Debug build keeps its symbols), so
  # that the strip steps of packaging leave its length, the stamped start,
  # as it is.
  if(CMAKE_STRIP AND NOT TAVO_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_custom_command(TARGET tavo-sfx POST_BUILD
      COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment $<TARGET_FILE:tavo-sfx>)
  endif()
  add_custom_command(TARGET tavo-sfx POST_BUILD
    COMMAND tavo-stamp $<TARGET_FILE:tavo-sfx>
    COMMENT "Stamping the archive start offset into tavo-sfx")
  add_dependencies(tavo-sfx tavo-stamp)
endif()
