# Cross builds for other Linux machines with Debian's cross compilers; tests run under
# qemu-user. Used to prove the codec and the file formats on ARM and on big-endian CPUs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${G711_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${G711_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${G711_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${G711_QEMU_ARCH};-L;/usr/${G711_CROSS_TRIPLET})
