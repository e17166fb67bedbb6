// What the two file conversions share: opening the pair of files and stream buffers.
#ifndef G711_FILECONV_FILE_CONVERT_H
#define G711_FILECONV_FILE_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "byte_order.h"
#include "platform/file.h"

// Bytes read per chunk; each chunk is one block call and one progress line.
inline constexpr int kChunkBytes = 1000;

// stdio's own 4 KB buffers cost a system call every 4 KB. These larger ones live in the
// export's stack frame; together they stay well below what a host thread can afford.
inline constexpr std::size_t kStreamBufferBytes = 16 * 1024;

struct ConversionFiles {
  // Declared before the files so that they outlive them: stdio uses them until fclose.
  alignas(64) char input_buffer[kStreamBufferBytes];
  alignas(64) char output_buffer[kStreamBufferBytes];
  File input;
  File output;
};

// Converts both paths, opens the input for reading ("rb") and the output for writing
// ("wb"), both attempted before either result is looked at. An output that is the same
// file as the input is refused untouched. On failure, prints "open file failed\n",
// closes whatever opened and returns false.
bool OpenConversionFiles(const wchar_t *input_path, const wchar_t *output_path,
                         ConversionFiles *files);

// fread that tells a read error from the end of the input: -1 on error.
int ReadChunk(std::FILE *f, void *buffer, int size);

// true when all size bytes were written.
bool WriteAll(std::FILE *f, const void *data, std::size_t size);

// Closes the input, then the output; false when the output's buffered data could not be
// written or the input reported an error.
bool CloseConversionFiles(ConversionFiles *files);

#endif
