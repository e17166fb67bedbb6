#include "rtp_conceal.h"

Concealment::Concealment() : plc_(G711PlcCreate()) {}

Concealment::~Concealment() { G711PlcDestroy(plc_); }

void Concealment::Received(const uint8_t *codes, const int16_t *samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Take(samples[i], codes[i], false);
}

void Concealment::Lost(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Take(0, 0, true);
}

void Concealment::Take(int16_t sample, uint8_t code, bool lost) {
  frame_[filled_++] = sample;
  frame_lost_ = frame_lost_ || lost;
  waiting_.push_back({0, code, lost});
  if (filled_ == G711_PLC_FRAME) RunFrame();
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
  for (int16_t v : out) {
    if (delay_left_ > 0) {
      --delay_left_;
    } else {
      output_.push_back(v);
    }
  }
  while (!output_.empty() && !waiting_.empty()) {
    Concealed c = waiting_.front();
    waiting_.pop_front();
    c.sample = output_.front();
    output_.pop_front();
    ready.push_back(c);
  }
}

void Concealment::Finish() {
  // Received silence after the end pushes the last positions through the delay; it is
  // never written itself.
  while (!waiting_.empty()) {
    const std::size_t keep = waiting_.size();
    while (filled_ < G711_PLC_FRAME) frame_[filled_++] = 0;
    RunFrame();
    if (waiting_.size() == keep && output_.empty()) break;  // cannot happen: each frame gives 80
  }
  output_.clear();
}
