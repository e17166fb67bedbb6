// Lost samples of a stream filled by the library's streaming concealer, with its delay
// taken out, so that every received sample still sits where its timestamp puts it. Frames
// are the concealer's 10 ms from the segment's first sample on; one that is lost in part
// counts as lost, and is held here until that is known.
#ifndef G711_TOOLS_RTP_RTP_CONCEAL_H
#define G711_TOOLS_RTP_RTP_CONCEAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestromAudioG711EVC.h"

class Concealment {
 public:
  // keep_codes: coded output, which keeps each received code as it came.
  explicit Concealment(bool keep_codes);
  ~Concealment();
  Concealment(const Concealment &) = delete;
  Concealment &operator=(const Concealment &) = delete;
  bool Ready() const { return plc_ != nullptr; }  // false: no memory for the concealer

  // Received codes with their decoded samples, and lost samples, in stream order.
  void Received(const uint8_t *codes, const int16_t *samples, std::size_t count);
  void Lost(std::size_t count);
  // The positions still held back by the concealer's delay, at the segment's end; the
  // concealer then starts afresh.
  void Finish();

  // The positions that have passed, in order; the caller empties them. samples is the
  // concealer's output at each: received samples delayed back, smoothed next to a loss,
  // or concealment. With keep_codes, codes holds the received code and lost is 1 where
  // there was none.
  std::vector<int16_t> samples;
  std::vector<uint8_t> codes;
  std::vector<uint8_t> lost;
  void Clear();
  void Release();  // Clear, and give back the memory

 private:
  void Take(const uint8_t *codes, bool lost, int count);
  void RunFrame();
  void Pass(const int16_t *out, int count);

  static constexpr int kHeld = G711_PLC_FRAME + G711_PLC_DELAY;  // at most, between frames

  G711Plc *plc_ = nullptr;
  bool keep_codes_;
  int16_t frame_[G711_PLC_FRAME] = {};
  int filled_ = 0;
  bool frame_lost_ = false;
  int delay_left_ = G711_PLC_DELAY;  // the concealer's first output samples precede the stream
  // Positions taken, without their output sample yet, oldest first.
  int waiting_count_ = 0;
  uint8_t waiting_codes_[kHeld] = {};  // with keep_codes only
  uint8_t waiting_lost_[kHeld] = {};
};

#endif
