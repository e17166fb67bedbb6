// pcapng read block by block: sections in either byte order, each interface with its own
// link type, timestamp resolution and offset, and the three packet blocks (enhanced,
// simple and the obsolete one). Every block length is checked against the block and the
// file before anything inside it is read; blocks of other types are skipped by length.
#ifndef G711_CAPTURE_PCAPNG_H
#define G711_CAPTURE_PCAPNG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One captured frame, as any capture format gives it.
struct CaptureFrame {
  int link_type = 0;
  double time = 0;                // seconds
  const uint8_t *data = nullptr;  // valid until the next frame is read
  std::size_t size = 0;           // bytes captured
  std::size_t wire_size = 0;      // bytes the frame had on the wire
  uint32_t snap_length = 0;       // the interface's snap length, 0 when it has none
};

// The file's first four bytes, as pcapng's section header begins.
constexpr uint32_t kPcapngMagic = 0x0A0D0D0A;

class PcapngReader {
 public:
  // Blocks larger than this are refused rather than read into memory.
  static constexpr std::size_t kMaxBlock = 16u << 20;
  static constexpr std::size_t kMaxInterfaces = 65536;

  explicit PcapngReader(std::FILE *file) : file_(file) {}
  // Reads the first section's header: false, with error() saying why, when the file does
  // not begin as pcapng does.
  bool Begin();
  enum Result { kFrame, kEnd, kError };
  // The next packet; kError with error() saying where and why the file cannot go on.
  Result Next(CaptureFrame *out);
  const std::string &error() const { return error_; }
  // Packets skipped because their block was unusable (an interface that does not exist,
  // a captured length past the block's end), with the first reason.
  uint64_t skipped() const { return skipped_; }
  const std::string &skip_reason() const { return skip_reason_; }

 private:
  struct Interface {
    int link_type = 0;
    uint32_t snap_length = 0;
    // Timestamps count units of 10^-exponent (or 2^-exponent) seconds past offset.
    bool binary = false;
    int exponent = 6;
    int64_t offset = 0;
  };
  bool ReadBlock(uint32_t *type);
  bool Section();
  bool AddInterface();
  uint32_t U32(std::size_t at) const;
  uint16_t U16(std::size_t at) const;
  double Time(const Interface &i, uint64_t stamp) const;
  void Skip(const std::string &why);

  std::FILE *file_;
  std::vector<uint8_t> block_;  // the current block, its header and trailer included
  uint64_t at_ = 0;             // file offset of the current block
  uint64_t next_ = 0;           // file offset past it
  bool started_ = false;
  bool swapped_ = false;  // the section's byte order is big-endian
  double last_time_ = 0;  // for simple packet blocks, which have no timestamp
  std::vector<Interface> interfaces_;
  std::string error_;
  uint64_t skipped_ = 0;
  std::string skip_reason_;
};

#endif
