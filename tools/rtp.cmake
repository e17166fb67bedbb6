# g711 rtp: reads packet captures with libpcap; Linux and Unix only, and only where libpcap
# is found. Its files go through output/, which needs neither libsndfile nor libsoxr.
if(NOT WIN32)
  find_package(PkgConfig QUIET)
endif()
if(NOT WIN32 AND PkgConfig_FOUND)
  pkg_check_modules(G711_PCAP IMPORTED_TARGET libpcap)
  # SHA-256 for the call folders' names, from nettle: the tool links it, the library never.
  pkg_check_modules(G711_NETTLE IMPORTED_TARGET nettle)
  if(G711_PCAP_FOUND AND NOT G711_NETTLE_FOUND)
    message(STATUS "nettle not found (Debian: nettle-dev): g711 is built without rtp")
  endif()
  if(G711_PCAP_FOUND AND G711_NETTLE_FOUND)
    target_sources(g711 PRIVATE rtp/rtp_calls.cpp rtp/rtp_conceal.cpp rtp/rtp_sink.cpp rtp/rtp_mix.cpp rtp/rtp_report.cpp
      rtp/rtp_text.cpp rtp/rtp_input.cpp rtp/rtp.cpp json_writer.cpp)
    target_compile_definitions(g711 PRIVATE G711_HAVE_RTP)
    target_link_libraries(g711 PRIVATE g711_capture PkgConfig::G711_PCAP PkgConfig::G711_NETTLE)
  elseif(NOT G711_PCAP_FOUND)
    message(STATUS "libpcap not found (Debian: libpcap-dev): g711 is built without rtp")
  endif()
endif()
