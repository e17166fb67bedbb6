// What the two file conversions share: opening the pair of files, reading in batches of
// chunks, the progress lines, and failing with errno kept for the host.
#ifndef G711_FILECONV_FILE_CONVERT_H
#define G711_FILECONV_FILE_CONVERT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "byte_order.h"
#include "platform/file.h"
#include "platform/text.h"

// Input bytes per chunk: one progress line each.
inline constexpr int kChunkBytes = 1000;

// Chunks read and converted together. Their lines go out in one write to standard
// output, so threads converting side by side do not queue on its lock for every chunk;
// 32 chunks take well under a millisecond, so a terminal still sees steady progress.
inline constexpr int kChunksPerBatch = 32;
inline constexpr int kBatchBytes = kChunkBytes * kChunksPerBatch;

// Output goes to the system in blocks of this size at offsets that are multiples of it
// (the header included), which file systems take much faster than odd-sized writes.
inline constexpr std::size_t kWriteBytes = 64 * 1024;

struct OutputBuffer {
  alignas(64) uint8_t data[kWriteBytes];
  std::size_t used = 0;
};

// Appends size bytes, writing every full block; false once a write failed.
bool BufferedWrite(std::FILE *f, OutputBuffer *buffer, const void *data, std::size_t size);

// Writes what the buffer holds; false when the write failed.
bool FlushOutput(std::FILE *f, OutputBuffer *buffer);

struct ConversionFiles {
  File input;
  File output;
};

// Converts both paths into the caller's buffers, opens the input for reading ("rb") and
// the output for writing ("wb"), both attempted before either result is looked at. An
// output that is the same file as the input is refused untouched (errno EINVAL). Both
// streams are unbuffered: every batch is one system call, and what the system holds is
// exactly what was written. On failure prints "open file failed\n", closes whatever
// opened, keeps errno from the step that failed and returns false.
bool OpenConversionFiles(const wchar_t *input_path, const wchar_t *output_path,
                         NarrowPath *input_narrow, NarrowPath *output_narrow,
                         ConversionFiles *files);

// fread that tells a read error from the end of the input: -1 on error.
int ReadBatch(std::FILE *f, void *buffer, int size);

// true when all size bytes were written.
bool WriteAll(std::FILE *f, const void *data, std::size_t size);

// The console line of each chunk in input_bytes (the last one may be short), in one write.
// line is the codec's A-law encode or decode line.
void PrintChunkLines(const char *line, int input_bytes);

// Closes the input, then the output. Returns result, or G711_FILE_FAILED when the input
// reported an error or the output could not be closed; errno stays as the first failing
// step set it.
int CloseConversionFiles(ConversionFiles *files, int result);

// One conversion call: its working storage (which starts with the two path buffers) taken
// from the heap, since a host thread may have a small stack, both files opened, convert
// run, both files closed; everything released on every path.
template <typename Work>
int RunConversion(const wchar_t *input_path, const wchar_t *output_path,
                  int (*convert)(std::FILE *input, std::FILE *output, Work *work)) {
  std::unique_ptr<Work> work(new (std::nothrow) Work);
  if (work == nullptr) {
    std::printf("open file failed\n");
    errno = ENOMEM;
    return 0;
  }
  ConversionFiles files;
  if (!OpenConversionFiles(input_path, output_path, &work->input_path, &work->output_path, &files)) {
    return 0;
  }
  return CloseConversionFiles(&files, convert(files.input.get(), files.output.get(), work.get()));
}

// The decoder's loop on open streams, for the export and for tests that feed it a failing
// stream. Returns 999 or 0 as the export does. progress_lines false leaves out the
// chunks' lines (a host that wants silence; the bytes written are the same).
int G711DecodeStreams(std::FILE *input, std::FILE *output, bool progress_lines = true);

// The encoder's loop on open streams, for hosts that open the files themselves (the
// Python module, which retries an interrupted open). Returns 999 or 0 as the export does;
// progress_lines as for G711DecodeStreams.
int G711EncodeStreams(std::FILE *input, std::FILE *output, bool progress_lines = true);

#endif
