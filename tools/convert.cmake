# g711 convert: reads audio files with libsndfile and resamples with libsoxr. Neither is
# packaged for MinGW, so the Windows tool goes without the command; a Linux machine
# without them builds the tool without it too.
if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(G711_CONVERT_DEPS IMPORTED_TARGET sndfile soxr)
  endif()
  if(G711_CONVERT_DEPS_FOUND)
    # The command is a small program of its own in convert/, over the tool's shared parts and
    # output/.
    target_sources(g711 PRIVATE
      convert/convert.cpp
      convert/convert_batch.cpp
      convert/convert_input.cpp
      convert/convert_options.cpp
      convert/convert_pipeline.cpp
      convert/convert_resample.cpp)
    target_compile_definitions(g711 PRIVATE G711_HAVE_CONVERT)
    target_link_libraries(g711 PRIVATE PkgConfig::G711_CONVERT_DEPS)
  else()
    message(STATUS "libsndfile or libsoxr not found (Debian: libsndfile1-dev libsoxr-dev): g711 is built without convert")
  endif()
endif()
