#include "levels.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "fileconv/byte_order.h"

Levels MeasureLevels(const unsigned char *bytes, size_t size) {
  Levels l;
  const size_t n = size / 2;
  if (n == 0) return l;
  int peak = 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int s = static_cast<int16_t>(GetLe16(bytes + 2 * i));
    const int a = s < 0 ? -s : s;
    if (a > peak) peak = a;
    if (s == 32767 || s == -32768) ++l.clipped;
    sum += static_cast<double>(s) * s;
  }
  l.silent = peak == 0;
  if (!l.silent) {
    l.peak_dbfs = 20 * std::log10(peak / 32768.0);
    l.rms_dbfs = 20 * std::log10(std::sqrt(sum / static_cast<double>(n)) / 32768.0);
  }
  return l;
}

std::string Dbfs(double value) {
  if (value <= -200) return "-inf";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", value > -0.05 ? 0.0 : value);  // never "-0.0"
  return text;
}

std::string LevelBar(double dbfs, int width) {
  double fraction = (dbfs + 60) / 60;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const int filled = static_cast<int>(fraction * width + 0.5);
  return std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-');
}
