# A libFuzzer target for the frame parser and the stream logic, built with clang (whatever
# compiles the rest) in a native, unsanitized build with tests, and run for 60 s as a test.
find_program(G711_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(G711_CLANGXX AND G711_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT G711_SANITIZED)
  set(fuzz_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/rtp_fuzz.cpp
    ${G711_CAPTURE_SOURCES})
  # The codec from the library's one list of sources, compiled in with the fuzzer's flags.
  g711_library_sources(fuzz_codec_sources WITH codec)
  list(APPEND fuzz_sources ${fuzz_codec_sources})
  set(fuzz_program ${CMAKE_CURRENT_BINARY_DIR}/rtp_fuzzer)
  add_custom_command(OUTPUT ${fuzz_program}
    COMMAND ${G711_CLANGXX} -std=c++17 -O1 -g -fconstexpr-steps=100000000 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
      -DG711_BUILDING_LIBRARY -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/include
      -o ${fuzz_program} ${fuzz_sources}
    DEPENDS ${fuzz_sources} ${G711_CAPTURE_HEADERS}
    COMMENT "Building the RTP fuzzer with clang")
  add_custom_target(rtp_fuzz ALL DEPENDS ${fuzz_program})
  # tests/CMakeLists.txt makes it a test (tests are enabled after capture/ is read).
  set_property(GLOBAL PROPERTY G711_RTP_FUZZER ${fuzz_program})
else()
  message(STATUS "no clang++ (or a cross or sanitized build): the RTP fuzzer is not built")
endif()
