/* A host of the codec's calls, in C89: each call with NULL buffers and a count of 0, with
 * an unknown rules value, with counts no buffer could hold, and on one 20 ms frame of 160
 * samples. The codes and samples of the frame are pinned by sums, so that an export bound
 * to the wrong function or rules fails here on every platform. */
#include "KestromAudioG711EVC.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#if !defined(G711_CODEC_API) || G711_CODEC_API != 1
#error "the header must announce the codec calls"
#endif

typedef int (*Encode)(const int16_t *samples, size_t count, uint8_t *codes, int rules);
typedef int (*Decode)(const uint8_t *codes, size_t count, int16_t *samples);
typedef int (*Transcode)(const uint8_t *in, size_t count, uint8_t *out);

#define FRAME 160

static int failures = 0;

static void check(int ok, const char *what, int which) {
  if (!ok) {
    ++failures;
    fprintf(stderr, "failed: %s (%d)\n", what, which);
  }
}

/* A refusal is -1 with EINVAL; errno is checked only where host and library share the
 * C runtime's. */
static void check_refused(int result, const char *what, int which) {
  check(result == -1, what, which);
#if !defined(_WIN32)
  check(errno == EINVAL, what, which);
#endif
}

static void check_sum(unsigned long sum, unsigned long expected, const char *what, int which) {
  check(sum == expected, what, which);
  if (sum != expected) fprintf(stderr, "  sum %lu, expected %lu\n", sum, expected);
}

static unsigned long code_sum(const uint8_t *codes) {
  unsigned long sum = 0;
  int i;
  for (i = 0; i < FRAME; ++i) sum += (unsigned long)codes[i] * (unsigned long)(i + 1);
  return sum;
}

static unsigned long sample_sum(const int16_t *samples) {
  unsigned long sum = 0;
  int i;
  for (i = 0; i < FRAME; ++i) sum += (unsigned long)(samples[i] + 32768L) * (unsigned long)(i + 1);
  return sum;
}

int main(void) {
  static const Encode encoders[2] = {G711ALawEncode, G711MuLawEncode};
  static const Decode decoders[2] = {G711ALawDecode, G711MuLawDecode};
  static const Transcode transcoders[2] = {G711ALawToMuLaw, G711MuLawToALaw};
  static const int rules[4] = {G711_RULES_LIBRARY, G711_RULES_G191, G711_RULES_AUDIOOP, G711_RULES_ALAWMULAW};
  /* Sums of the frame's codes, law by law and rules by rules; of its decoded samples (the
   * library's codes); and of the transcoded library codes. */
  static const unsigned long encoded[2][4] = {{1779581UL, 1779458UL, 1779458UL, 1779458UL},
                                              {1528615UL, 1528692UL, 1528535UL, 1528615UL}};
  static const unsigned long decoded[2] = {561083736UL, 560945668UL};
  static const unsigned long transcoded[2] = {1531043UL, 1782232UL};
  int16_t frame[FRAME], samples[FRAME];
  uint8_t codes[2][FRAME], out[FRAME];
  int law, r, i;

  for (i = 0; i < FRAME; ++i) frame[i] = (int16_t)(i * 411L - 32768L);
  frame[FRAME - 1] = 32767;

  for (law = 0; law < 2; ++law) {
    /* No work: NULL buffers with a count of 0. */
    for (r = 0; r < 4; ++r) check(encoders[law](NULL, 0, NULL, rules[r]) == 0, "encode nothing", law);
    check(decoders[law](NULL, 0, NULL) == 0, "decode nothing", law);
    check(transcoders[law](NULL, 0, NULL) == 0, "transcode nothing", law);
    /* An unknown rules value, refused before the buffers are looked at. */
    errno = 0;
    check_refused(encoders[law](NULL, 0, NULL, 4), "rules 4", law);
    errno = 0;
    check_refused(encoders[law](frame, FRAME, codes[law], -1), "rules -1", law);
    errno = 0;
    check_refused(decoders[law](NULL, FRAME, samples), "decode from NULL", law);
    /* Counts no buffer could hold, with real buffers: refused before either is touched. */
    errno = 0;
    check_refused(encoders[law](frame, (size_t)-1, codes[law], rules[0]), "encode SIZE_MAX samples", law);
    errno = 0;
    check_refused(decoders[law](codes[law], (size_t)-1 / 2 + 1, samples), "decode SIZE_MAX / 2 + 1 codes", law);
    errno = 0;
    check_refused(transcoders[law](out, (size_t)-1, out), "transcode SIZE_MAX codes", law);

    for (r = 3; r >= 0; --r) {
      check(encoders[law](frame, FRAME, codes[law], rules[r]) == 0, "encode", law);
      check_sum(code_sum(codes[law]), encoded[law][r], "codes of the frame", 4 * law + r);
    }
    check(decoders[law](codes[law], FRAME, samples) == 0, "decode", law);
    check_sum(sample_sum(samples), decoded[law], "samples of the frame", law);
  }
  for (law = 0; law < 2; ++law) {
    check(transcoders[law](codes[law], FRAME, out) == 0, "transcode", law);
    check_sum(code_sum(out), transcoded[law], "transcoded frame", law);
    /* In place gives the same codes. */
    check(transcoders[law](codes[law], FRAME, codes[law]) == 0, "transcode in place", law);
    check(memcmp(codes[law], out, FRAME) == 0, "transcoded in place", law);
  }
  {
    /* The concealer: two received frames, one lost, one received; NULL refused. The
     * output lags by G711_PLC_DELAY samples, and the lost frame is no silence. */
    int16_t in[G711_PLC_FRAME], plc_out[G711_PLC_FRAME];
    long energy = 0;
    G711Plc *plc = G711PlcCreate();
    check(plc != NULL, "concealer created", 0);
    G711PlcDestroy(NULL);
    if (plc != NULL) {
      for (i = 0; i < G711_PLC_FRAME; ++i) in[i] = (int16_t)((i % 40 < 20 ? i % 20 : 20 - i % 20) * 500);
      check(G711PlcGoodFrame(plc, in, plc_out) == 0, "good frame", 0);
      check(plc_out[G711_PLC_DELAY - 1] == 0 && plc_out[G711_PLC_DELAY] == in[0], "delayed", 0);
      check(G711PlcGoodFrame(plc, in, plc_out) == 0, "good frame", 1);
      check(G711PlcLostFrame(plc, plc_out) == 0, "lost frame", 0);
      for (i = G711_PLC_DELAY; i < G711_PLC_FRAME; ++i) energy += (long)plc_out[i] * plc_out[i] / 1024;
      check(energy > 0, "concealed", 0);
      check(G711PlcGoodFrame(plc, in, plc_out) == 0, "good frame", 2);
      errno = 0;
      check_refused(G711PlcGoodFrame(plc, NULL, plc_out), "good frame from NULL", 0);
      errno = 0;
      check_refused(G711PlcLostFrame(NULL, plc_out), "lost frame of no concealer", 0);
      G711PlcDestroy(plc);
    }
  }
  {
    /* The streaming calls: a frame in packets of 50 and 30 gives the frame call's samples,
     * a lost one is concealed, the end flushed; a count of 0 with NULL buffers does
     * nothing; a NULL concealer and an impossible count are refused. */
    int16_t in[G711_PLC_FRAME], frame_out[G711_PLC_FRAME], stream_out[G711_PLC_FRAME], tail[G711_PLC_DELAY];
    G711Plc *by_frame = G711PlcCreate(), *by_packet = G711PlcCreate();
    check(by_frame != NULL && by_packet != NULL, "concealers created", 1);
    if (by_frame != NULL && by_packet != NULL) {
      for (i = 0; i < G711_PLC_FRAME; ++i) in[i] = (int16_t)((i % 40 < 20 ? i % 20 : 20 - i % 20) * 500);
      check(G711PlcGoodFrame(by_frame, in, frame_out) == 0, "good frame", 3);
      check(G711PlcReceive(by_packet, NULL, 0, NULL) == 0, "empty packet", 0);
      check(G711PlcReceive(by_packet, in, 50, stream_out) == 0, "packet", 0);
      check(G711PlcReceive(by_packet, in + 50, 30, stream_out + 50) == 0, "packet", 1);
      check(memcmp(frame_out, stream_out, sizeof frame_out) == 0, "packets as the frame", 0);
      check(G711PlcLostFrame(by_frame, frame_out) == 0, "lost frame", 1);
      check(G711PlcConceal(by_packet, G711_PLC_FRAME, stream_out) == 0, "lost packet", 0);
      check(memcmp(frame_out, stream_out, sizeof frame_out) == 0, "concealed as the frame", 0);
      check(G711PlcFlush(by_packet, tail) == 0, "flush", 0);
      /* The flushed tail is what the frame calls' next frame begins with. */
      check(G711PlcGoodFrame(by_frame, in, frame_out) == 0, "good frame", 4);
      check(memcmp(tail, frame_out, sizeof tail) == 0, "flushed", 0);
      errno = 0;
      check_refused(G711PlcReceive(NULL, NULL, 0, NULL), "packet to no concealer", 0);
      errno = 0;
      check_refused(G711PlcConceal(by_packet, (size_t)-1, stream_out), "impossible count", 0);
      errno = 0;
      check_refused(G711PlcFlush(NULL, tail), "flush of no concealer", 0);
    }
    G711PlcDestroy(by_frame);
    G711PlcDestroy(by_packet);
  }
  if (failures != 0) fprintf(stderr, "%d of the codec's promises failed\n", failures);
  return failures == 0 ? 0 : 1;
}
