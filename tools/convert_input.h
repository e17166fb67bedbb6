// Audio input for g711 convert: anything libsndfile reads, or headerless A-law, mu-law
// or 16-bit PCM read by us, from a file or standard input. Samples come out as
// interleaved floats at full scale +-1.0, so that nothing is truncated before mixing and
// resampling (libsndfile's 16-bit reads truncate 24-bit samples and do not scale floats).
#ifndef G711_TOOLS_CONVERT_INPUT_H
#define G711_TOOLS_CONVERT_INPUT_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "convert_formats.h"
#include "convert_output.h"

struct AudioInput {
  std::string path;  // as named, for messages ("-" is standard input)
  SNDFILE *sf = nullptr;
  int fd = -1;  // ours to close unless it is standard input
  RawInput raw = RawInput::kNone;
  int rate = G711_SAMPLE_RATE;
  int channels = 1;
  int64_t frames = -1;  // -1 when unknown (a pipe)
  FileId id;
  bool has_id = false;
  std::vector<uint8_t> pending;  // raw bytes short of a whole frame
  std::vector<int16_t> decoded;
  AudioInput() = default;
  AudioInput(const AudioInput &) = delete;
  AudioInput &operator=(const AudioInput &) = delete;
  ~AudioInput();
};

// Opens path; raw says how to read a headerless input (kNone: libsndfile decides), with
// rate and channels for it. "" on success, else the reason, naming the path.
std::string InputOpen(AudioInput *in, const std::string &path, RawInput raw, int rate, int channels);

// Reads up to max_frames frames into out (max_frames * channels floats). Returns the
// frames read, 0 at the end; -1 with the reason in *error.
long InputRead(AudioInput *in, float *out, long max_frames, std::string *error);

// Displayable name of an input path.
std::string InputName(const std::string &path);

#endif
