// Outputs that never leave a half-written file: audio goes to a temporary file in the
// destination folder, renamed over the destination only once complete. Ctrl-C, SIGTERM
// and SIGHUP remove the temporary file and leave any older file of that name as it was.
#ifndef G711_TOOLS_CONVERT_OUTPUT_H
#define G711_TOOLS_CONVERT_OUTPUT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert_result.h"
#include "file_checks.h"

// The stop signals (signals.h) for convert. With single (one conversion on one thread),
// the handler removes the conversion's temporary file itself and ends the process by the
// signal, so that a read blocked on a pipe cannot delay it; otherwise it sets the flag that
// conversions poll between blocks.
void OutputCatchInterrupts(bool single);

struct OutputFile {
  int fd = -1;
  std::string path;       // as the user named it, for messages
  std::string target;     // what the rename replaces (symbolic links resolved)
  std::string temp_path;  // empty when writing straight to the destination
  bool seekable = false;  // the header can be rewritten with the real sizes
  off_t start = 0;        // offset of the header
  uint64_t written = 0;
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();  // discards an uncommitted temporary file
};

// "" on success, else the reason, naming the path. "-" is standard output. A symbolic
// link is written through, to where it points, whether that exists or not. A destination
// that exists and is not a regular file (a device, a FIFO) is written directly. An output
// that is one of inputs, or a file the user may not write, is refused.
std::string OutputOpen(OutputFile *out, const std::string &path, const std::vector<FileId> &inputs);

std::string OutputWrite(OutputFile *out, const uint8_t *bytes, std::size_t count);

// Writes bytes over the start of the output when it is seekable; a no-op otherwise.
std::string OutputRewriteHeader(OutputFile *out, const std::vector<uint8_t> &header);

// Closes the output and renames the temporary file into place, unless a stop signal has
// arrived by then.
ConvertResult OutputCommit(OutputFile *out);

// Removes every temporary file and keeps any more from being created or renamed: for a
// process about to end by a signal while some conversion cannot be stopped.
void OutputAbandonAll();

// The process's permission mask, read once before any thread starts.
void OutputReadUmask();

#endif
