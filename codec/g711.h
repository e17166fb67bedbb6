// G.711 companding (ITU-T G.711): 16-bit linear PCM <-> 8-bit A-law and mu-law codes.
//
// Sample functions are the reference: plain arithmetic with a segment search over one
// table of eight bounds. Block functions convert whole buffers, give bit-identical
// results and are written so that the compiler vectorises them. Every block call prints
// one progress line on standard output.
#ifndef G711_CODEC_G711_H
#define G711_CODEC_G711_H

#include <array>
#include <cstddef>
#include <cstdint>

// Upper bound of each segment: entry i is 2^(8+i) - 1. Both laws search this table.
inline constexpr std::array<int16_t, 8> G711SegmentEnds = {255,  511,  1023, 2047,
                                                           4095, 8191, 16383, 32767};

// Index of the first entry >= value, or size when no entry is large enough.
int G711SegmentSearch(int value, const int16_t *table, int size);

uint8_t G711LinearToALaw(int sample);
int G711ALawToLinear(uint8_t code);
uint8_t G711LinearToMuLaw(int sample);
int G711MuLawToLinear(uint8_t code);

// Quiet loops: count samples or codes, no guard, no console line. The block functions
// below are these with their guard and progress line; streams of audio that must carry
// nothing but audio (the g711 tool's convert) call these directly.
void G711ALawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count);
void G711MuLawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count);
void G711ALawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count);
void G711MuLawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count);

// Encoders take the input size in bytes and convert size / 2 samples; they return the
// number of codes written. Decoders take the number of codes and return the number of
// sample bytes written (0 for a count <= 0). All return -1, after an error line, when
// called with no buffers and no count, or with a count and a missing buffer.
int G711ALawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes);
int G711MuLawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes);
int G711ALawDecodeBlock(const uint8_t *codes, int16_t *samples, int count);
int G711MuLawDecodeBlock(const uint8_t *codes, int16_t *samples, int count);

#endif
