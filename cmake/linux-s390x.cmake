# 64-bit IBM Z: a big-endian machine, to prove that files come out little-endian.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(G711_CROSS_TRIPLET s390x-linux-gnu)
set(G711_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
