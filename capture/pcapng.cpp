#include "capture/pcapng.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterfaceBlock = 1;
constexpr uint32_t kObsoletePacketBlock = 2;
constexpr uint32_t kSimplePacketBlock = 3;
constexpr uint32_t kEnhancedPacketBlock = 6;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTsresol = 9;
constexpr uint16_t kOptionTsoffset = 14;

uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

uint32_t Le32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Offset(uint64_t at) {
  return "at byte " + std::to_string(at);
}

}  // namespace

uint32_t PcapngReader::U32(std::size_t at) const {
  const uint32_t v = Le32(&block_[at]);
  return swapped_ ? Swap32(v) : v;
}

uint16_t PcapngReader::U16(std::size_t at) const {
  const uint16_t v = static_cast<uint16_t>(block_[at] | block_[at + 1] << 8);
  return swapped_ ? static_cast<uint16_t>(v >> 8 | v << 8) : v;
}

void PcapngReader::Skip(const std::string &why) {
  if (skipped_++ == 0) skip_reason_ = why;
}

// The next block, whole, into block_: false at the end of the file (error_ empty) or on
// a block whose framing does not hold (error_ says why).
bool PcapngReader::ReadBlock(uint32_t *type) {
  at_ = next_;
  uint8_t head[12];
  const std::size_t got = std::fread(head, 1, 8, file_);
  if (got == 0 && started_) return false;
  if (got < 8) {
    error_ = started_ ? "a block " + Offset(at_) + " runs past the end of the file" : "not a pcapng file";
    return false;
  }
  uint32_t kind = Le32(head);
  if (kind == kPcapngMagic) {
    // A section's byte order comes with it: its header's magic says which.
    if (std::fread(head + 8, 1, 4, file_) < 4) {
      error_ = "a section header " + Offset(at_) + " runs past the end of the file";
      return false;
    }
    const uint32_t order = Le32(head + 8);
    if (order != kByteOrderMagic && order != Swap32(kByteOrderMagic)) {
      error_ = "the section header " + Offset(at_) + " has no byte-order magic";
      return false;
    }
    swapped_ = order != kByteOrderMagic;
  } else if (!started_) {
    error_ = "not a pcapng file";
    return false;
  } else if (swapped_) {
    kind = Swap32(kind);
  }
  started_ = true;
  uint32_t length = Le32(head + 4);
  if (swapped_) length = Swap32(length);
  const std::size_t minimum = kind == kPcapngMagic ? 28 : 12;
  if (length < minimum || length % 4 != 0) {
    error_ = "a block " + Offset(at_) + " gives its length as " + std::to_string(length) +
             (length % 4 != 0 ? ", not a multiple of 4" : ", too small for a block");
    return false;
  }
  if (length > kMaxBlock) {
    error_ = "a block " + Offset(at_) + " of " + std::to_string(length) + " bytes is larger than this reader takes";
    return false;
  }
  const std::size_t have = kind == kPcapngMagic ? 12 : 8;
  block_.resize(length);
  std::memcpy(block_.data(), head, have);
  if (std::fread(block_.data() + have, 1, length - have, file_) < length - have) {
    error_ = "a block " + Offset(at_) + " of " + std::to_string(length) + " bytes runs past the end of the file";
    return false;
  }
  next_ = at_ + length;
  if (U32(length - 4) != length) {
    error_ = "a block " + Offset(at_) + " ends with a length of " + std::to_string(U32(length - 4)) +
             " different from its first, " + std::to_string(length);
    return false;
  }
  *type = kind;
  return true;
}

bool PcapngReader::Section() {
  if (U16(12) != 1) {
    error_ = "the section " + Offset(at_) + " is of pcapng version " + std::to_string(U16(12)) + ", not 1";
    return false;
  }
  interfaces_.clear();  // interface numbers start again in every section
  return true;
}

bool PcapngReader::AddInterface() {
  if (block_.size() < 20) {
    error_ = "an interface block " + Offset(at_) + " is too small";
    return false;
  }
  if (interfaces_.size() >= kMaxInterfaces) {
    error_ = "a section " + Offset(at_) + " has more than " + std::to_string(kMaxInterfaces) + " interfaces";
    return false;
  }
  Interface i;
  i.link_type = U16(8);
  i.snap_length = U32(12);
  // Options up to the trailing length; a malformed one ends them.
  const std::size_t end = block_.size() - 4;
  std::size_t at = 16;
  while (end - at >= 4) {
    const uint16_t code = U16(at);
    const std::size_t length = U16(at + 2);
    at += 4;
    if (code == kOptionEnd || length > end - at) break;
    if (code == kOptionTsresol && length >= 1) {
      i.binary = (block_[at] & 0x80) != 0;
      i.exponent = block_[at] & 0x7F;
    } else if (code == kOptionTsoffset && length >= 8) {
      const uint64_t v = swapped_ ? static_cast<uint64_t>(U32(at)) << 32 | U32(at + 4)
                                  : static_cast<uint64_t>(U32(at + 4)) << 32 | U32(at);
      i.offset = static_cast<int64_t>(v);
    }
    at += (length + 3) & ~static_cast<std::size_t>(3);
    if (at > end) break;
  }
  interfaces_.push_back(i);
  return true;
}

double PcapngReader::Time(const Interface &i, uint64_t stamp) const {
  const double units = static_cast<double>(stamp);
  const double seconds = i.binary ? std::ldexp(units, -i.exponent) : units * std::pow(10.0, -i.exponent);
  return static_cast<double>(i.offset) + seconds;
}

bool PcapngReader::Begin() {
  uint32_t type = 0;
  if (!ReadBlock(&type)) {
    if (error_.empty()) error_ = "not a pcapng file";
    return false;
  }
  return Section();
}

PcapngReader::Result PcapngReader::Next(CaptureFrame *out) {
  for (;;) {
    uint32_t type = 0;
    if (!ReadBlock(&type)) return error_.empty() ? kEnd : kError;
    const std::size_t end = block_.size() - 4;  // the body ends where the trailing length starts
    switch (type) {
      case kPcapngMagic:
        if (!Section()) return kError;
        break;
      case kInterfaceBlock:
        if (!AddInterface()) return kError;
        break;
      case kEnhancedPacketBlock:
      case kObsoletePacketBlock: {
        if (end < 28) {
          Skip("a packet block " + Offset(at_) + " is too small");
          break;
        }
        const bool enhanced = type == kEnhancedPacketBlock;
        const uint32_t id = enhanced ? U32(8) : U16(8);
        if (id >= interfaces_.size()) {
          Skip("a packet block " + Offset(at_) + " names interface " + std::to_string(id) + ", which the section does not have");
          break;
        }
        const std::size_t captured = U32(20);
        if (captured > end - 28) {
          Skip("a packet block " + Offset(at_) + " gives a captured length of " + std::to_string(captured) +
               " bytes, more than the block holds");
          break;
        }
        const Interface &i = interfaces_[id];
        out->link_type = i.link_type;
        out->time = last_time_ = Time(i, static_cast<uint64_t>(U32(12)) << 32 | U32(16));
        out->data = &block_[28];
        out->size = captured;
        out->wire_size = U32(24);
        out->snap_length = i.snap_length;
        return kFrame;
      }
      case kSimplePacketBlock: {
        if (end < 12) {
          Skip("a simple packet block " + Offset(at_) + " is too small");
          break;
        }
        if (interfaces_.empty()) {
          Skip("a simple packet block " + Offset(at_) + " comes before any interface");
          break;
        }
        const Interface &i = interfaces_[0];
        // Its captured length is implied: the wire length, cut at the snap length and the block.
        std::size_t captured = U32(8);
        out->wire_size = captured;
        if (i.snap_length != 0 && captured > i.snap_length) captured = i.snap_length;
        if (captured > end - 12) captured = end - 12;
        out->link_type = i.link_type;
        out->data = &block_[12];
        out->size = captured;
        out->snap_length = i.snap_length;
        out->time = last_time_;  // it has none: the previous packet's
        return kFrame;
      }
      default:
        break;  // name resolution, statistics, anything newer: not needed here
    }
  }
}
