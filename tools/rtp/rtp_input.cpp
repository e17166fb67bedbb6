#include "rtp_input.h"

#include <pcap/pcap.h>

#include "capture/packet.h"

namespace {

std::string LinkName(int link) {
  const char *name = pcap_datalink_val_to_name(link);
  return std::to_string(link) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

}  // namespace

CaptureInput::~CaptureInput() {
  if (pcap_ != nullptr) pcap_close(pcap_);  // closes the file too
  else if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

std::string CaptureInput::Open(std::FILE *file) {
  file_ = file;
  // One byte tells the formats apart (pcapng's magic begins 0x0A, no pcap magic does),
  // and one byte is all a stream can be sure to take back.
  const int first = std::getc(file);
  if (first != EOF) std::ungetc(first, file);
  if (first == static_cast<int>(kPcapngMagic & 0xFF)) {
    pcapng_ = std::make_unique<PcapngReader>(file);
    return pcapng_->Begin() ? "" : pcapng_->error();
  }
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_ = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, errbuf);
  if (pcap_ == nullptr) return errbuf;
  pcap_link_ = pcap_datalink(pcap_);
  if (!LinkTypeKnown(pcap_link_))
    return "link type " + LinkName(pcap_link_) + " is not Ethernet, Linux cooked, loopback or raw IP";
  return "";
}

CaptureInput::Result CaptureInput::Next(CaptureFrame *out, std::string *error) {
  if (pcapng_) {
    for (;;) {
      const PcapngReader::Result r = pcapng_->Next(out);
      if (r == PcapngReader::kEnd) return kEnd;
      if (r == PcapngReader::kError) {
        *error = pcapng_->error();
        return kError;
      }
      if (LinkTypeKnown(out->link_type)) return kFrame;
      if (unknown_links_++ == 0) first_unknown_link_ = out->link_type;
    }
  }
  struct pcap_pkthdr *header = nullptr;
  const u_char *data = nullptr;
  const int r = pcap_next_ex(pcap_, &header, &data);
  if (r == PCAP_ERROR_BREAK) return kEnd;
  if (r != 1) {
    *error = pcap_geterr(pcap_);
    return kError;
  }
  out->link_type = pcap_link_;
  out->time = static_cast<double>(header->ts.tv_sec) + static_cast<double>(header->ts.tv_usec) * 1e-9;
  out->data = data;
  out->size = header->caplen;
  out->wire_size = header->len;
  out->snap_length = static_cast<uint32_t>(pcap_snapshot(pcap_));
  return kFrame;
}

std::vector<std::string> CaptureInput::Notes() const {
  std::vector<std::string> notes;
  if (unknown_links_ > 0)
    notes.push_back(std::to_string(unknown_links_) + " frame" + (unknown_links_ == 1 ? "" : "s") +
                    " skipped of interfaces whose link type is not read, the first " + LinkName(first_unknown_link_));
  if (pcapng_ && pcapng_->skipped() > 0)
    notes.push_back(std::to_string(pcapng_->skipped()) + " packet block" + (pcapng_->skipped() == 1 ? "" : "s") +
                    " skipped, the first because " + pcapng_->skip_reason());
  return notes;
}
