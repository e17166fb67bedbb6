// g711 rtp's capture input: pcapng through the capture library's own block reader (each
// interface with its own link type), classic pcap through libpcap.
#ifndef G711_TOOLS_RTP_RTP_INPUT_H
#define G711_TOOLS_RTP_RTP_INPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/pcapng.h"

struct pcap;

class CaptureInput {
 public:
  CaptureInput() = default;
  CaptureInput(const CaptureInput &) = delete;
  CaptureInput &operator=(const CaptureInput &) = delete;
  ~CaptureInput();
  // Takes the file (closed with the input unless it is stdin) and reads its header: ""
  // when frames can be read, else why not.
  std::string Open(std::FILE *file);
  enum Result { kFrame, kEnd, kError };
  // The next frame of a link type the parser reads; kError with *error saying why the
  // capture cannot go on.
  Result Next(CaptureFrame *out, std::string *error);
  // What was passed over on the way, a sentence each, for the closing lines.
  std::vector<std::string> Notes() const;

 private:
  std::FILE *file_ = nullptr;
  pcap *pcap_ = nullptr;
  int pcap_link_ = 0;
  std::unique_ptr<PcapngReader> pcapng_;
  uint64_t unknown_links_ = 0;  // pcapng frames of link types the parser does not read
  int first_unknown_link_ = 0;
};

#endif
