#include "version.h"

#if defined(G711_HAVE_CONVERT)
#include <sndfile.h>
#include <soxr.h>
#endif
#if !defined(_WIN32)
#include <alsa/asoundlib.h>
#endif
#if defined(G711_HAVE_RTP)
#include <pcap/pcap.h>
#endif

#ifndef G711_VERSION
#error "G711_VERSION is set by the build from the project's version"
#endif

void PrintVersion(std::FILE *out) {
  std::fprintf(out, "g711 %s\n", G711_VERSION);
  // The libraries' versions as loaded, which is what a bug report needs.
#if defined(G711_HAVE_CONVERT)
  std::fprintf(out, "convert: %s, %s\n", sf_version_string(), soxr_version());
#endif
#if !defined(_WIN32)
  std::fprintf(out, "record: ALSA %s\n", snd_asoundlib_version());
#endif
#if defined(G711_HAVE_RTP)
  std::fprintf(out, "rtp: %s\n", pcap_lib_version());
#endif
}
