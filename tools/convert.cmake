# g711 convert: reads audio files with libsndfile and resamples with libsoxr. Neither is
# packaged for MinGW, so the Windows tool goes without the command.
if(NOT WIN32)
  target_sources(g711 PRIVATE convert.cpp)
  target_compile_definitions(g711 PRIVATE G711_HAVE_CONVERT)
endif()
