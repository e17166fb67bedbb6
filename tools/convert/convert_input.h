// Audio input for g711 convert: anything libsndfile reads, or headerless A-law, mu-law
// or 16-bit PCM read by us, from a file or standard input. Samples come out as
// interleaved floats at full scale +-1.0, so that nothing is truncated before mixing and
// resampling (libsndfile's 16-bit reads truncate 24-bit samples and do not scale floats).
//
// A pipe (or FIFO, or device) is sniffed first. WAV, AU and headerless input stream
// through a pipe of ours that a feeder thread fills, the sniffed bytes first; it waits
// in poll, so that InputCancel ends a read blocked on a slow producer at once. Formats
// libsndfile reads only from a file it can seek (FLAC, Ogg, AIFF and the rest) are
// copied into an unnamed temporary file first.
#ifndef G711_TOOLS_CONVERT_INPUT_H
#define G711_TOOLS_CONVERT_INPUT_H

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "KestromAudioG711EVC.h"
#include "file_checks.h"
#include "output/convert_formats.h"

struct AudioInput {
  std::string path;  // as named, for messages ("-" is standard input)
  SNDFILE *sf = nullptr;
  int fd = -1;  // what is read: the file, the spool file or the feeder's pipe
  bool fd_owned = false;
  int source = -1;  // the pipe or device behind fd when it is not a file
  bool source_owned = false;
  int wake[2] = {-1, -1};  // a byte in it ends the feeder
  std::thread feeder;
  std::vector<uint8_t> prefix;     // sniffed bytes, passed on first
  std::atomic<int> source_error{0};  // errno of a failed read of source
  RawInput raw = RawInput::kNone;
  int rate = G711_SAMPLE_RATE;
  int channels = 1;
  int64_t frames = -1;  // -1 when unknown (a pipe)
  int64_t start = 0;    // where a file's audio begins (standard input need not be at 0)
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

// Makes a read waiting on a pipe see the end of the input now; safe from any thread.
void InputCancel(AudioInput *in);

// Displayable name of an input path.
std::string InputName(const std::string &path);

// The name as a POSIX shell reads it back: as it is when every byte is safe, else in
// single quotes with each ' written '\''.
std::string ShellQuoted(const std::string &name);

#endif
