// Writes what the C library gives, for the JavaScript package's tests to compare with:
//   vectors OUT.bin
// A sequence of named blocks, each: the name's length (1 byte), the name, the data's
// length in bytes (4, little-endian), the data (samples little-endian).
//   encode-alaw-R, encode-mulaw-R  the codes of all 65536 samples -32768..32767, rules R
//   decode-alaw, decode-mulaw      the samples of all 256 codes
//   alaw-to-mulaw, mulaw-to-alaw   the transcoded 256 codes
//   plc-input, plc-stream          a signal, and the streaming concealer's output for it
//                                  cut into packets of cycling sizes, some lost, flushed
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "KestromAudioG711EVC.h"

namespace {

std::FILE *out = nullptr;

void Block(const std::string &name, const void *data, std::size_t size) {
  const unsigned char n = static_cast<unsigned char>(name.size());
  std::fwrite(&n, 1, 1, out);
  std::fwrite(name.data(), 1, name.size(), out);
  const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  std::fwrite(length, 1, 4, out);
  std::fwrite(data, 1, size, out);
}

void Samples(const std::string &name, const std::vector<int16_t> &samples) {
  std::vector<unsigned char> bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<unsigned char>(static_cast<uint16_t>(s) & 0xFF));
    bytes.push_back(static_cast<unsigned char>(static_cast<uint16_t>(s) >> 8));
  }
  Block(name, bytes.data(), bytes.size());
}

int Fail(const char *what) {
  std::fprintf(stderr, "vectors: %s failed\n", what);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vectors OUT.bin\n");
    return 2;
  }
  out = std::fopen(argv[1], "wb");
  if (out == nullptr) return Fail("opening the output");

  std::vector<int16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> encoded(65536), transcoded(256);
  std::vector<int16_t> decoded(256);

  for (int rules = G711_RULES_LIBRARY; rules <= G711_RULES_ALAWMULAW; ++rules) {
    if (G711ALawEncode(all.data(), all.size(), encoded.data(), rules) != 0) return Fail("A-law encode");
    Block("encode-alaw-" + std::to_string(rules), encoded.data(), encoded.size());
    if (G711MuLawEncode(all.data(), all.size(), encoded.data(), rules) != 0) return Fail("mu-law encode");
    Block("encode-mulaw-" + std::to_string(rules), encoded.data(), encoded.size());
  }
  if (G711ALawDecode(codes.data(), codes.size(), decoded.data()) != 0) return Fail("A-law decode");
  Samples("decode-alaw", decoded);
  if (G711MuLawDecode(codes.data(), codes.size(), decoded.data()) != 0) return Fail("mu-law decode");
  Samples("decode-mulaw", decoded);
  if (G711ALawToMuLaw(codes.data(), codes.size(), transcoded.data()) != 0) return Fail("A-law to mu-law");
  Block("alaw-to-mulaw", transcoded.data(), transcoded.size());
  if (G711MuLawToALaw(codes.data(), codes.size(), transcoded.data()) != 0) return Fail("mu-law to A-law");
  Block("mulaw-to-alaw", transcoded.data(), transcoded.size());

  // A tone with a little noise, 4000 samples, in packets of 37, 80, 13, 160 and 1 samples
  // (cycling); every fifth packet and packets 11 to 14 lost.
  std::vector<int16_t> input(4000);
  uint32_t state = 12345;
  for (std::size_t n = 0; n < input.size(); ++n) {
    state = state * 1664525u + 1013904223u;
    const int tone = static_cast<int>((n * 37) % 200) - 100;  // a 40 Hz sawtooth, in steps
    input[n] = static_cast<int16_t>(tone * 90 + static_cast<int>(state >> 24) - 128);
  }
  Samples("plc-input", input);
  const int sizes[] = {37, 80, 13, 160, 1};
  std::vector<int16_t> stream(input.size() + G711_PLC_DELAY);
  G711Plc *plc = G711PlcCreate();
  if (plc == nullptr) return Fail("creating a concealer");
  std::size_t at = 0;
  for (int packet = 0; at < input.size(); ++packet) {
    std::size_t n = static_cast<std::size_t>(sizes[packet % 5]);
    if (n > input.size() - at) n = input.size() - at;
    const bool lost = packet % 5 == 4 || (packet >= 11 && packet <= 14);
    const int result = lost ? G711PlcConceal(plc, n, &stream[at]) : G711PlcReceive(plc, &input[at], n, &stream[at]);
    if (result != 0) return Fail("the concealer");
    at += n;
  }
  if (G711PlcFlush(plc, &stream[at]) != 0) return Fail("flushing the concealer");
  G711PlcDestroy(plc);
  Samples("plc-stream", stream);
  if (std::fclose(out) != 0) return Fail("writing the output");
  return 0;
}
