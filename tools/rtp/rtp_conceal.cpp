#include "rtp_conceal.h"

#include <algorithm>
#include <cstring>

Concealment::Concealment(bool keep_codes) : plc_(G711PlcCreate()), keep_codes_(keep_codes) {}

Concealment::~Concealment() { G711PlcDestroy(plc_); }

void Concealment::Clear() {
  samples.clear();
  codes.clear();
  lost.clear();
}

void Concealment::Release() {
  std::vector<int16_t>().swap(samples);
  std::vector<uint8_t>().swap(codes);
  std::vector<uint8_t>().swap(lost);
}

// Frames are filled a run at a time: the concealer runs once per 80 samples, and the
// copies around it are whole runs, never a sample at a time.
void Concealment::Take(const uint8_t *run_codes, bool run_lost, int count) {
  if (keep_codes_) {
    if (run_lost) std::memset(waiting_codes_ + waiting_count_, 0, static_cast<std::size_t>(count));
    else std::memcpy(waiting_codes_ + waiting_count_, run_codes, static_cast<std::size_t>(count));
    std::memset(waiting_lost_ + waiting_count_, run_lost ? 1 : 0, static_cast<std::size_t>(count));
  }
  waiting_count_ += count;
  filled_ += count;
  if (run_lost) frame_lost_ = true;
  if (filled_ == G711_PLC_FRAME) RunFrame();
}

void Concealment::Received(const uint8_t *run_codes, const int16_t *run_samples, std::size_t count) {
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(G711_PLC_FRAME - filled_)));
    std::memcpy(frame_ + filled_, run_samples, static_cast<std::size_t>(n) * sizeof *run_samples);
    Take(run_codes, false, n);
    run_codes += n;
    run_samples += n;
    count -= static_cast<std::size_t>(n);
  }
}

void Concealment::Lost(std::size_t count) {
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(G711_PLC_FRAME - filled_)));
    std::fill(frame_ + filled_, frame_ + filled_ + n, int16_t{0});
    Take(nullptr, true, n);
    count -= static_cast<std::size_t>(n);
  }
}

// A frame goes to the concealer only once it is whole, or the stream ends: the tool knows
// by then whether any of its samples was lost, so the frame is concealed whole or passed
// as received, and no output is given before that is known.
void Concealment::RunFrame() {
  int16_t out[G711_PLC_FRAME];
  if (frame_lost_) {
    G711PlcConceal(plc_, G711_PLC_FRAME, out);
  } else {
    G711PlcReceive(plc_, frame_, G711_PLC_FRAME, out);
  }
  filled_ = 0;
  frame_lost_ = false;
  Pass(out, G711_PLC_FRAME);
}

// The concealer's output for the next positions: the first G711_PLC_DELAY of the stream
// precede it and are dropped; output past the positions taken is none.
void Concealment::Pass(const int16_t *out, int count) {
  const int skip = std::min(delay_left_, count);
  delay_left_ -= skip;
  const int n = std::min(count - skip, waiting_count_);
  samples.insert(samples.end(), out + skip, out + skip + n);
  waiting_count_ -= n;
  if (keep_codes_) {
    codes.insert(codes.end(), waiting_codes_, waiting_codes_ + n);
    lost.insert(lost.end(), waiting_lost_, waiting_lost_ + n);
    std::memmove(waiting_codes_, waiting_codes_ + n, static_cast<std::size_t>(waiting_count_));
    std::memmove(waiting_lost_, waiting_lost_ + n, static_cast<std::size_t>(waiting_count_));
  }
}

void Concealment::Finish() {
  // The frame under way as far as it goes (the concealer counts the rest as received
  // silence, or conceals it with the frame), then the positions the delay held back.
  int16_t out[G711_PLC_FRAME];
  const int n = filled_;
  if (frame_lost_) {
    G711PlcConceal(plc_, static_cast<std::size_t>(n), out);
  } else {
    G711PlcReceive(plc_, frame_, static_cast<std::size_t>(n), out);
  }
  Pass(out, n);
  G711PlcFlush(plc_, out);
  Pass(out, G711_PLC_DELAY);
  // The concealer is as new: a stream after this one starts afresh.
  waiting_count_ = 0;
  filled_ = 0;
  frame_lost_ = false;
  delay_left_ = G711_PLC_DELAY;
}
