// What g711 rtp was asked for, as its sink, its mix and its report read it.
#ifndef G711_TOOLS_RTP_RTP_OPTIONS_H
#define G711_TOOLS_RTP_RTP_OPTIONS_H

#include <string>

#include "capture/rtp_streams.h"
#include "output/convert_formats.h"

struct RtpOptions {
  std::string capture;
  std::string dir = ".";
  const OutFormatInfo *to = nullptr;
  bool force = false;
  bool json = false;
  bool calls_json = false;  // --report calls-json
  bool conceal = true;  // --gaps plc (the default), or silence
  bool mix = false;     // a stereo file per call as well
  bool force_decode = false;  // streams that look encrypted are written all the same
  PayloadMap map;
};

#endif
