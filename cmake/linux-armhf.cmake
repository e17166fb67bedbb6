# 32-bit ARM, hard float (the architecture the library was first written for).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(G711_CROSS_TRIPLET arm-linux-gnueabihf)
set(G711_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
