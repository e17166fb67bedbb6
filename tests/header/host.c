/* A host's view of the public header: nothing of the library's own build is defined, the
 * header comes first (it must bring what it needs), and every declaration is used with
 * the type a host expects, so that a changed signature, a missing extern "C" or a macro
 * that only the library defines fails this build. The same file is compiled as C89, C11
 * and C++. */
#include "KestromAudioG711EVC.h"
#include "KestromAudioG711EVC.h" /* the include guard holds */

#include <stdio.h>

#if defined(G711_BUILDING_LIBRARY)
#error "a host must see the header without the library's own definitions"
#endif

typedef int (*Conversion)(const wchar_t *input_path, const wchar_t *output_path);
typedef int (*Start)(const wchar_t *output_path);
typedef int (*Stop)(void);

/* The format constants are integer constant expressions, and agree with each other. */
typedef unsigned char WavHeader[G711_WAV_HEADER_BYTES];
typedef char SecondIsTwoBytesPerSample[G711_BYTES_PER_SECOND == 2 * G711_SAMPLE_RATE ? 1 : -1];

int main(void) {
  const Conversion encoder = G711Encoder;
  const Conversion decoder = G711Decoder;
  const Start start = G711SoundRecorderStart;
  const Stop stop = G711SoundRecorderStop;
  const int codes[5] = {G711_SUCCESS, G711_FILE_FAILED, G711_DEVICE_FAILED, G711_QUEUE_FAILED,
                        G711_START_FAILED};
  int failures = 0;

  /* Calls that need no device and no files: a stop with nothing recording, and paths that
   * are not there. */
  if (stop() != 0) ++failures;
  if (encoder(0, 0) != codes[1]) ++failures;
  if (decoder(0, 0) != codes[1]) ++failures;
  (void)start; /* starting would need a device: its type is what is checked */
  if (failures != 0) fprintf(stderr, "%d of the header's promises failed\n", failures);
  return failures == 0 ? 0 : 1;
}
