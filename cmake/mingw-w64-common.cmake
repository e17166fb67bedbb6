set(CMAKE_C_COMPILER ${G711_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${G711_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${G711_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${G711_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The compiler's own runtime goes inside each binary, so the DLL imports system DLLs only.
# No link time in the PE header: two builds of one commit give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
