# g711 rtp's pipeline, from a capture file's bytes to its output files, report and mix,
# fuzzed and replayed. Read from tests/, once the tool's targets exist, and only where
# g711 rtp is built (libpcap found, not Windows).
if(WIN32 OR NOT TARGET g711)
  return()
endif()
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(G711_FUZZ_PCAP QUIET IMPORTED_TARGET libpcap)
  pkg_check_modules(G711_FUZZ_NETTLE QUIET IMPORTED_TARGET nettle)
endif()
if(NOT G711_FUZZ_PCAP_FOUND OR NOT G711_FUZZ_NETTLE_FOUND)
  return()
endif()
set(fuzz_dir ${PROJECT_SOURCE_DIR}/capture/fuzz)
set(fuzz_corpus ${PROJECT_SOURCE_DIR}/tests/data/rtp-corpus)
# What the pipeline runs of the tool: the capture input, the sink and what it writes
# through, concealment, the mix and the report.
set(fuzz_tool_sources)
foreach(source rtp/rtp_calls.cpp rtp/rtp_input.cpp rtp/rtp_sink.cpp rtp/rtp_conceal.cpp rtp/rtp_mix.cpp rtp/rtp_report.cpp
    rtp/rtp_text.cpp json_writer.cpp report.cpp signals.cpp file_checks.cpp output/convert_formats.cpp
    output/container.cpp output/convert_output.cpp)
  list(APPEND fuzz_tool_sources ${PROJECT_SOURCE_DIR}/tools/${source})
endforeach()

# The seed corpus through the fuzzer's entry once, in every build of g711 rtp, sanitized
# ones included: a plain main() instead of libFuzzer's.
add_executable(rtp_replay ${fuzz_dir}/rtp_replay.cpp ${fuzz_dir}/rtp_fuzz.cpp ${fuzz_tool_sources})
target_include_directories(rtp_replay PRIVATE ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(rtp_replay PRIVATE g711_capture g711_core g711_codec PkgConfig::G711_FUZZ_PCAP PkgConfig::G711_FUZZ_NETTLE
  Threads::Threads)
# Its output folders under the build folder, where a crash's files may stay.
set(fuzz_tmp ${CMAKE_CURRENT_BINARY_DIR}/rtp-fuzz-tmp)
file(MAKE_DIRECTORY ${fuzz_tmp})
add_test(NAME rtp_corpus_replay COMMAND rtp_replay ${fuzz_corpus})
set_tests_properties(rtp_corpus_replay PROPERTIES
  ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;TMPDIR=${fuzz_tmp}")
# SIP and SDP alone, through the parser and the call table, from SIP messages as seeds.
set(sip_corpus ${PROJECT_SOURCE_DIR}/tests/data/sip-corpus)
add_executable(sip_replay ${fuzz_dir}/rtp_replay.cpp ${fuzz_dir}/sip_fuzz.cpp)
target_link_libraries(sip_replay PRIVATE g711_capture g711_core g711_codec)
add_test(NAME sip_corpus_replay COMMAND sip_replay ${sip_corpus})
set_tests_properties(sip_corpus_replay PROPERTIES ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")

# libFuzzer from the same corpus, built with clang (whatever compiles the rest) in a
# native, unsanitized build, and run for 60 s as a test; what it finds goes to the build
# folder, never into the committed corpus.
find_program(G711_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT G711_CLANGXX OR CMAKE_CROSSCOMPILING OR G711_SANITIZED)
  message(STATUS "no clang++ (or a cross or sanitized build): the RTP fuzzer is not built")
  return()
endif()
get_target_property(fuzz_capture_sources g711_capture SOURCES)
g711_library_sources(fuzz_codec_sources WITH codec)
file(GLOB_RECURSE fuzz_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/capture/*.h ${PROJECT_SOURCE_DIR}/tools/*.h)

# A fuzzer NAME_fuzzer from SOURCES (with the compiler ARGUMENTS given, libraries last), and
# its test NAME_fuzz: SECONDS of fuzzing inputs of at most MAX_LEN bytes from CORPUS, what
# it finds kept in NAME-fuzz-corpus under the build folder.
function(g711_fuzzer name seconds max_len corpus timeout)
  cmake_parse_arguments(fuzzer "" "" "SOURCES;ARGUMENTS;ENVIRONMENT" ${ARGN})
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  add_custom_command(OUTPUT ${program}
    COMMAND ${G711_CLANGXX} -std=c++17 -O1 -g -fconstexpr-steps=100000000 -fsanitize=fuzzer,address,undefined
      -fno-sanitize-recover=all -DG711_BUILDING_LIBRARY -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/include
      -o ${program} ${fuzzer_SOURCES} ${fuzzer_ARGUMENTS}
    DEPENDS ${fuzzer_SOURCES} ${fuzz_headers}
    COMMENT "Building the ${name} fuzzer with clang")
  add_custom_target(${name}_fuzz ALL DEPENDS ${program})
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-fuzz-corpus)
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${name}_fuzz COMMAND ${program} -max_total_time=${seconds} -max_len=${max_len} -rss_limit_mb=2048
    -timeout=10 -print_final_stats=1 ${found} ${corpus})
  set_tests_properties(${name}_fuzz PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${fuzzer_ENVIRONMENT}")
endfunction()

set(fuzz_include_flags -I${PROJECT_SOURCE_DIR}/tools)
foreach(dir IN LISTS G711_FUZZ_PCAP_INCLUDE_DIRS G711_FUZZ_NETTLE_INCLUDE_DIRS)
  list(APPEND fuzz_include_flags -I${dir})
endforeach()
g711_fuzzer(rtp 60 16384 ${fuzz_corpus} 200
  SOURCES ${fuzz_dir}/rtp_fuzz.cpp ${fuzz_capture_sources} ${fuzz_tool_sources} ${fuzz_codec_sources}
    ${PROJECT_SOURCE_DIR}/fileconv/wav_header.cpp
  ARGUMENTS ${fuzz_include_flags} ${G711_FUZZ_PCAP_LINK_LIBRARIES} ${G711_FUZZ_NETTLE_LINK_LIBRARIES}
  ENVIRONMENT TMPDIR=${fuzz_tmp})
# The SIP fuzzer likewise, for 30 s.
g711_fuzzer(sip 30 8192 ${sip_corpus} 120
  SOURCES ${fuzz_dir}/sip_fuzz.cpp ${fuzz_capture_sources} ${fuzz_codec_sources})
