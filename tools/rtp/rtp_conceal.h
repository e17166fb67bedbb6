// Lost samples of a stream filled by the library's concealer, with its delay taken out,
// so that every received sample still sits where its timestamp puts it. Frames are the
// concealer's 10 ms from the segment's first sample on; one that is lost in part counts
// as lost.
#ifndef G711_TOOLS_RTP_RTP_CONCEAL_H
#define G711_TOOLS_RTP_RTP_CONCEAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestromAudioG711EVC.h"

// One sample position of the stream, as it leaves the concealer.
struct Concealed {
  int16_t sample;  // the concealer's output there: received samples delayed back, or concealment
  uint8_t code;    // the received code (when not lost)
  bool lost;
};

class Concealment {
 public:
  Concealment();
  ~Concealment();
  Concealment(const Concealment &) = delete;
  Concealment &operator=(const Concealment &) = delete;
  bool Ready() const { return plc_ != nullptr; }  // false: no memory for the concealer

  // Received codes with their decoded samples, and lost samples, in stream order.
  void Received(const uint8_t *codes, const int16_t *samples, std::size_t count);
  void Lost(std::size_t count);
  // The positions still held back by the concealer's delay, at the segment's end.
  void Finish();

  // Positions ready so far, in order; the caller empties it.
  std::vector<Concealed> ready;

 private:
  void RunFrame();

  // A position taken, waiting for its output sample.
  struct Position {
    uint8_t code;
    bool lost;
  };
  static constexpr int kHeld = G711_PLC_FRAME + G711_PLC_DELAY;  // at most, between frames

  G711Plc *plc_ = nullptr;
  int16_t frame_[G711_PLC_FRAME] = {};
  int filled_ = 0;
  bool frame_lost_ = false;
  int delay_left_ = G711_PLC_DELAY;  // the concealer's first output samples precede the stream
  Position waiting_[kHeld] = {};     // taken, without their output sample yet, oldest first
  int waiting_count_ = 0;
};

#endif
