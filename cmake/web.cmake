# The web page (web/): its WebAssembly module, built from the reader
# library, the browser's service layer and the binding, and the static
# folder around it in ${CMAKE_BINARY_DIR}/site. Configured with Emscripten's
# toolchain (emcmake cmake; scripts/web does it).

set(TAVO_WEB_SITE ${CMAKE_BINARY_DIR}/site)

# The module has no Emscripten JavaScript: the worker instantiates it with
# its two imports (web/host_imports.js declares them). Names and texts come
# from the tool's text helpers, so that the page shows what `tavo list` does.
add_executable(tavo-web web/binding.cpp tools/tool_text.cpp)
# Bulk memory: memcpy and memset become single instructions of the engine
# rather than loops in the module, for the windows, buffers and decoders'
# copies (bench/web.sh shows the difference). Every browser that runs the
# page's other features has it.
foreach(target tavo-web tavo_core tavo_browser)
  target_compile_options(${target} PRIVATE -mbulk-memory)
endforeach()
target_link_options(tavo-web PRIVATE -mbulk-memory)
target_include_directories(tavo-web PRIVATE tools)
target_link_libraries(tavo-web PRIVATE tavo_browser tavo_core)
target_compile_options(tavo-web PRIVATE ${TAVO_WARNINGS} -fno-exceptions -fno-rtti)
set_target_properties(tavo-web PROPERTIES OUTPUT_NAME tavo SUFFIX .wasm RUNTIME_OUTPUT_DIRECTORY ${TAVO_WEB_SITE})
# The stack holds the archive locator's 32 KB chunks and the decoders' frames;
# the memory at the start, the read windows (16 MiB) and the expansion's blocks.
target_link_options(tavo-web PRIVATE --no-entry -sSTANDALONE_WASM
  --js-library ${CMAKE_SOURCE_DIR}/web/host_imports.js
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=32MB -sTOTAL_STACK=512KB)
set_property(TARGET tavo-web APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/host_imports.js)

# The page's own files, and the zip library it ships, from web/node_modules
# (scripts/setup --web puts it there).
file(GLOB TAVO_WEB_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/site/*)
set(TAVO_FFLATE ${CMAKE_SOURCE_DIR}/web/node_modules/fflate)
if(NOT EXISTS ${TAVO_FFLATE}/umd/index.js)
  message(FATAL_ERROR "web/node_modules/fflate is missing: run scripts/setup --web")
endif()
add_custom_target(tavo-site ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TAVO_WEB_FILES} ${TAVO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TAVO_FFLATE}/umd/index.js ${TAVO_WEB_SITE}/fflate.js
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TAVO_FFLATE}/LICENSE ${TAVO_WEB_SITE}/fflate-LICENSE.txt
  DEPENDS ${TAVO_WEB_FILES}
  COMMENT "Assembling the page in ${TAVO_WEB_SITE}")
add_dependencies(tavo-site tavo-web)
