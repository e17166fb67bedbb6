// G.711 companding (ITU-T G.711): 16-bit linear PCM <-> 8-bit A-law and mu-law codes.
//
// Sample functions are the reference: plain arithmetic with a segment search over one
// table of eight bounds. Block functions convert whole buffers, give bit-identical
// results and are written so that the compiler vectorises them. The quiet loops print
// nothing; every block call prints one progress line on standard output.
//
// Encoding follows one of four arithmetics (G711Rules), which differ only in how a
// negative sample becomes a magnitude; decoding is one arithmetic for all.
#ifndef G711_CODEC_G711_H
#define G711_CODEC_G711_H

#include <array>
#include <cstddef>
#include <cstdint>

// A code, both laws:
//
//     bit   7     6   5   4     3   2   1   0
//         +-----+-----------+---------------+
//         |  S  |  segment  |     field     |
//         +-----+-----------+---------------+
//
//   S        1 for a sample >= 0, 0 below
//   segment  the first entry of G711SegmentEnds that bounds the magnitude: 0 to 7
//   field    the quantisation step within the segment: 0 to 15
//
// On the line the seven bits below S are inverted: A-law inverts the even ones (XOR 0x55,
// the alternate-bit mask), mu-law all seven (XOR 0x7F). An A-law 0 is therefore 0xD5 and
// a mu-law 0 is 0xFF.
inline constexpr int G711SignBit = 0x80;
inline constexpr int G711MagnitudeBits = 0x7F;  // segment and field; all set is the top code
inline constexpr int G711SegmentShift = 4;
inline constexpr int G711SegmentMask = 0x07;  // after the shift
inline constexpr int G711FieldMask = 0x0F;
inline constexpr int G711ALawAlternateBits = 0x55;

// Upper bound of each segment: entry i is 2^(8+i) - 1. Both laws search this table.
inline constexpr std::array<int16_t, 8> G711SegmentEnds = {255,  511,  1023, 2047,
                                                           4095, 8191, 16383, 32767};

// A-law encoding takes a negative sample x as the magnitude -x - 8 (0 for x from -1 to
// -7). The ITU-T G.191 reference takes the one's complement, -x - 1, instead: for the
// seven samples just past each of the 127 decision levels L (16, 32, ... 31744), x from
// -(L + 1) to -(L + 7), 889 inputs in all, this encoder gives the code one level nearer
// zero. It is kept on purpose: it is this library's own arithmetic, and the A-law files
// that hosts have stored were made with it. Decoding is not affected.
inline constexpr int G711ALawNegativeOffset = 8;
// A-law decoding: the lowest value of segment 1 (segment 0 is linear below it), and half
// the step of the two lowest segments, which puts a value in the middle of its interval.
inline constexpr int G711ALawSegmentOneBase = 0x100;
inline constexpr int G711ALawHalfStep = 8;
// mu-law: the bias added to every magnitude before the segment search, so that the
// segment bounds are powers of two; the decoder takes it off again.
inline constexpr int G711MuLawBias = 0x84;

// The A-law magnitude of a negative sample x is -x - offset (0 below): this library's
// arithmetic takes 8 (see above), the G.191 reference and audioop the one's complement,
// alawmulaw -x itself (-32768 taken as -32767), which puts the 127 samples -L at the
// decision levels one code further from zero than G.191 does.
inline constexpr int G711ALawG191NegativeOffset = 1;
inline constexpr int G711ALawAlawmulawNegativeOffset = 0;
// The mu-law biased magnitude of a negative sample x is bias - x: 132 here, 131 for G.191
// (the one's complement of x, cut to 14 bits, plus 33), 135 for audioop (x cut to 14 bits
// first, then negated: the magnitude rounds up). alawmulaw's mu-law is this library's.
inline constexpr int G711MuLawG191NegativeBias = G711MuLawBias - 1;
inline constexpr int G711MuLawAudioopNegativeBias = G711MuLawBias + 3;

// The arithmetic an encoder follows. The values are the public header's G711_RULES_*.
enum class G711Rules { kLibrary = 0, kG191 = 1, kAudioop = 2, kAlawmulaw = 3 };
inline constexpr int G711RulesCount = 4;

// Index of the first entry >= value, or size when no entry is large enough.
int G711SegmentSearch(int value, const int16_t *table, int size);

uint8_t G711LinearToALaw(int sample);
uint8_t G711LinearToALaw(int sample, G711Rules rules);
int G711ALawToLinear(uint8_t code);
uint8_t G711LinearToMuLaw(int sample);
uint8_t G711LinearToMuLaw(int sample, G711Rules rules);
int G711MuLawToLinear(uint8_t code);

// The conversion tables of G.711 between the laws: each code's magnitude goes to the
// other law's code whose value is nearest at the same signal power, the sign stays. (The
// laws put their overload points at different powers, so a mu-law value v stands for
// about 1.0075 v in A-law terms; this is what makes them differ from a decode followed
// by an encode, on 32 A-law and 44 mu-law codes.)
uint8_t G711ALawCodeToMuLaw(uint8_t alaw);
uint8_t G711MuLawCodeToALaw(uint8_t mulaw);

// Quiet loops: count samples or codes, no guard, no console line. The block functions
// below are these with their guard and progress line; streams of audio that must carry
// nothing but audio (the g711 tool's convert) call these directly.
// Input and output must not overlap, except that the transcoders may work in place.
void G711ALawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count);
void G711ALawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count, G711Rules rules);
void G711MuLawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count);
void G711MuLawEncodeSamples(const int16_t *samples, uint8_t *codes, std::size_t count, G711Rules rules);
void G711ALawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count);
void G711MuLawDecodeCodes(const uint8_t *codes, int16_t *samples, std::size_t count);
void G711ALawToMuLawCodes(const uint8_t *alaw, uint8_t *mulaw, std::size_t count);
void G711MuLawToALawCodes(const uint8_t *mulaw, uint8_t *alaw, std::size_t count);

// The block loops of one code path; the encoders by rules value.
struct G711Kernels {
  void (*alaw_encode[G711RulesCount])(const int16_t *samples, uint8_t *codes, std::size_t count);
  void (*mulaw_encode[G711RulesCount])(const int16_t *samples, uint8_t *codes, std::size_t count);
  void (*alaw_decode)(const uint8_t *codes, int16_t *samples, std::size_t count);
  void (*mulaw_decode)(const uint8_t *codes, int16_t *samples, std::size_t count);
  void (*alaw_to_mulaw)(const uint8_t *alaw, uint8_t *mulaw, std::size_t count);
  void (*mulaw_to_alaw)(const uint8_t *mulaw, uint8_t *alaw, std::size_t count);
};

// The code paths: the portable loops, written for the compiler to vectorise, and AVX2 on
// x86-64. The quiet loops take the best one this CPU has, chosen on their first call.
enum class G711Path { kPortable, kAvx2 };

// The path's loops, or nullptr where this build or this CPU lacks it: for tests and
// benchmarks, which drive each path themselves.
const G711Kernels *G711PathKernels(G711Path path);

// The console line each block call prints.
inline constexpr char G711ALawEncodeLine[] = "G711a encode start......\n";
inline constexpr char G711MuLawEncodeLine[] = "G711u encode start......\n";
inline constexpr char G711ALawDecodeLine[] = "G711a decode start......\n";
inline constexpr char G711MuLawDecodeLine[] = "G711u decode start......\n";

// Encoders take the input size in bytes and convert size / 2 samples; they return the
// number of codes written. Decoders take the number of codes and return the number of
// sample bytes written (0 for a count <= 0). All return -1, after an error line, when
// called with no buffers and no count, or with a count and a missing buffer.
int G711ALawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes);
int G711MuLawEncodeBlock(const int16_t *samples, uint8_t *codes, int size_bytes);
int G711ALawDecodeBlock(const uint8_t *codes, int16_t *samples, int count);
int G711MuLawDecodeBlock(const uint8_t *codes, int16_t *samples, int count);

#endif
