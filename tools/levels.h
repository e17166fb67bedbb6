// Levels of one stretch of 16-bit audio, as a recording's status line shows them.
#ifndef G711_TOOLS_LEVELS_H
#define G711_TOOLS_LEVELS_H

#include <cstddef>
#include <string>

struct Levels {
  double peak_dbfs = -200;  // -200 stands for digital silence
  double rms_dbfs = -200;
  bool silent = true;        // every sample is zero
  size_t clipped = 0;        // samples at full scale
};

// bytes holds 16-bit little-endian samples.
Levels MeasureLevels(const unsigned char *bytes, size_t size);

// "-12.3" or "-inf".
std::string Dbfs(double value);

// A bar of width characters for a level from -60 dBFS to 0.
std::string LevelBar(double dbfs, int width);

#endif
