# The stamping and packing tools built for the build machine, so that a
# cross build can pack and stamp the extractor it made (cmake/host-stamp).
include(ExternalProject)
set(TAVO_HOST_STAMP ${CMAKE_BINARY_DIR}/host-stamp/tavo-stamp)
set(TAVO_HOST_PACK ${CMAKE_BINARY_DIR}/host-stamp/tavo-pack-image)
ExternalProject_Add(tavo_host_stamp
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/host-stamp
  BINARY_DIR ${CMAKE_BINARY_DIR}/host-stamp
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTAVO_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DCMAKE_TOOLCHAIN_FILE=
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${TAVO_HOST_STAMP} ${TAVO_HOST_PACK})
