#include "rtp_conceal.h"

#include <algorithm>
#include <cstring>

Concealment::Concealment() : plc_(G711PlcCreate()) {}

Concealment::~Concealment() { G711PlcDestroy(plc_); }

// Frames are filled a run at a time: the concealer runs once per 80 samples, and a
// sample at a time through queues cost more than the concealer itself.
void Concealment::Received(const uint8_t *codes, const int16_t *samples, std::size_t count) {
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(G711_PLC_FRAME - filled_)));
    std::memcpy(frame_ + filled_, samples, static_cast<std::size_t>(n) * sizeof *samples);
    for (int i = 0; i < n; ++i) waiting_[waiting_count_ + i] = {codes[i], false};
    waiting_count_ += n;
    filled_ += n;
    codes += n;
    samples += n;
    count -= static_cast<std::size_t>(n);
    if (filled_ == G711_PLC_FRAME) RunFrame();
  }
}

void Concealment::Lost(std::size_t count) {
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(G711_PLC_FRAME - filled_)));
    std::fill(frame_ + filled_, frame_ + filled_ + n, int16_t{0});
    for (int i = 0; i < n; ++i) waiting_[waiting_count_ + i] = {0, true};
    waiting_count_ += n;
    filled_ += n;
    frame_lost_ = true;
    count -= static_cast<std::size_t>(n);
    if (filled_ == G711_PLC_FRAME) RunFrame();
  }
}

void Concealment::RunFrame() {
  int16_t out[G711_PLC_FRAME];
  if (frame_lost_) {
    G711PlcLostFrame(plc_, out);
  } else {
    G711PlcGoodFrame(plc_, frame_, out);
  }
  filled_ = 0;
  frame_lost_ = false;
  const int skip = std::min(delay_left_, G711_PLC_FRAME);
  delay_left_ -= skip;
  // Output samples beyond the positions taken (only the padding of Finish) are dropped.
  const int n = std::min(G711_PLC_FRAME - skip, waiting_count_);
  const std::size_t at = ready.size();
  ready.resize(at + static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Concealed &c = ready[at + static_cast<std::size_t>(i)];
    c.sample = out[skip + i];
    c.code = waiting_[i].code;
    c.lost = waiting_[i].lost;
  }
  waiting_count_ -= n;
  std::memmove(waiting_, waiting_ + n, static_cast<std::size_t>(waiting_count_) * sizeof *waiting_);
}

void Concealment::Finish() {
  // Received silence after the end pushes the last positions through the delay; it is
  // never written itself.
  while (waiting_count_ > 0) {
    const int keep = waiting_count_;
    while (filled_ < G711_PLC_FRAME) frame_[filled_++] = 0;
    RunFrame();
    if (waiting_count_ == keep) break;  // cannot happen: each frame gives 80
  }
  waiting_count_ = 0;
  filled_ = 0;
}
