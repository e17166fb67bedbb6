/* A program built against an installed library, as a user builds one: it encodes a few
 * samples whose A-law codes every G.711 table agrees on and prints "encoded N". */
#include <KestromAudioG711EVC.h>

#include <stdio.h>

int main(void) {
  static const int16_t samples[4] = {0, -8, 32767, -32768};
  static const uint8_t expected[4] = {0xd5, 0x55, 0xaa, 0x2a};
  uint8_t codes[4];
  int i;
  if (G711ALawEncode(samples, 4, codes, G711_RULES_LIBRARY) != 0) {
    fprintf(stderr, "G711ALawEncode failed\n");
    return 1;
  }
  for (i = 0; i < 4; ++i) {
    if (codes[i] != expected[i]) {
      fprintf(stderr, "sample %d: code 0x%02x, expected 0x%02x\n", i, codes[i], expected[i]);
      return 1;
    }
  }
  printf("encoded %d\n", i);
  return 0;
}
