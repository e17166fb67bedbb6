// g711 rtp --mix: the two directions of each call in one stereo file.
#ifndef G711_TOOLS_RTP_RTP_MIX_H
#define G711_TOOLS_RTP_RTP_MIX_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "rtp_options.h"
#include "rtp_sink.h"

// Streams of no call: each pair of opposite directions in A.PORT-B.PORT-mix.wav.
std::size_t MixCalls(const RtpOptions &o, const std::vector<Committed> &files, std::vector<std::string> *errors);

// Each call with files: FOLDER/mix.wav, the caller's side left, every file of each side at
// the capture time of its first sample. Returns how many were written; each one's path in
// mixes.
std::size_t MixEachCall(const RtpOptions &o, const std::vector<Committed> &files, const std::vector<Call *> &calls,
                        const CallFolders &folders, std::map<const Call *, std::string> *mixes,
                        std::vector<std::string> *errors);

#endif
