// How a conversion (or a step of one) ended: done, failed with a reason, or stopped by a
// signal, which ends the process by that signal rather than with a message.
#ifndef G711_TOOLS_CONVERT_RESULT_H
#define G711_TOOLS_CONVERT_RESULT_H

#include <cstdint>
#include <string>
#include <utility>

enum class ConvertStatus { kDone, kFailed, kInterrupted };

struct ConvertResult {
  ConvertStatus status = ConvertStatus::kDone;
  std::string error;  // the reason, naming the file, when failed
  uint64_t clipped = 0;
  uint64_t samples = 0;  // written, at 8000 Hz
};

inline ConvertResult ConvertFailed(std::string reason) {
  return ConvertResult{ConvertStatus::kFailed, std::move(reason), 0, 0};
}

inline ConvertResult ConvertInterrupted() { return ConvertResult{ConvertStatus::kInterrupted, "", 0, 0}; }

#endif
