// g711 rtp --mix: the two directions of each call in one stereo file.
#ifndef G711_TOOLS_RTP_RTP_MIX_H
#define G711_TOOLS_RTP_RTP_MIX_H

#include <cstddef>
#include <string>
#include <vector>

#include "rtp_options.h"
#include "rtp_sink.h"

std::size_t MixCalls(const RtpOptions &o, const std::vector<Committed> &files, std::vector<std::string> *errors);

#endif
