#include "file_convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KestromAudioG711EVC.h"
#include "codec/g711.h"

bool OpenConversionFiles(const wchar_t *input_path, const wchar_t *output_path,
                         NarrowPath *input_narrow, NarrowPath *output_narrow,
                         ConversionFiles *files) {
  // The first failure's errno is the one the host sees.
  const char *in = ToAnsiPath(input_path, input_narrow->text);
  files->input = File(in != nullptr ? OpenInputFile(in) : nullptr);
  int error = files->input ? 0 : errno;
  const char *out = ToAnsiPath(output_path, output_narrow->text);
  // An output that exists is truncated only once the input is open: a failed call must
  // not destroy it. A new one is still created, as the call always has.
  if (!files->input) {
    CreateIfMissing(out);
  } else {
    files->output = File(out != nullptr ? OpenOutputFile(out, in) : nullptr);
    if (!files->output) error = errno;
  }
  if (!files->input || !files->output) {
    files->input.Close();
    files->output.Close();
    std::printf("open file failed\n");
    errno = error;
    return false;
  }
  std::setvbuf(files->input.get(), nullptr, _IONBF, 0);
  std::setvbuf(files->output.get(), nullptr, _IONBF, 0);
  return true;
}

int ReadBatch(std::FILE *f, void *buffer, int size) {
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), f);
  if (got == 0 && std::ferror(f)) return -1;
  return static_cast<int>(got);
}

bool WriteAll(std::FILE *f, const void *data, std::size_t size) {
  return std::fwrite(data, 1, size, f) == size;
}

bool BufferedWrite(std::FILE *f, OutputBuffer *buffer, const void *data, std::size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  while (size > 0) {
    const std::size_t n = std::min(size, kWriteBytes - buffer->used);
    std::memcpy(buffer->data + buffer->used, bytes, n);
    buffer->used += n;
    bytes += n;
    size -= n;
    if (buffer->used == kWriteBytes && !FlushOutput(f, buffer)) return false;
  }
  return true;
}

bool FlushOutput(std::FILE *f, OutputBuffer *buffer) {
  const std::size_t n = buffer->used;
  buffer->used = 0;
  return WriteAll(f, buffer->data, n);
}

void PrintChunkLines(const char *line, int input_bytes) {
  constexpr std::size_t kLineBytes = sizeof G711ALawEncodeLine - 1;
  static_assert(sizeof G711ALawDecodeLine - 1 == kLineBytes, "both lines fill the same room");
  char text[kChunksPerBatch * kLineBytes];
  const int chunks = (input_bytes + kChunkBytes - 1) / kChunkBytes;
  for (int i = 0; i < chunks; ++i) std::memcpy(text + i * kLineBytes, line, kLineBytes);
  std::fwrite(text, kLineBytes, static_cast<std::size_t>(chunks), stdout);
}

int CloseConversionFiles(ConversionFiles *files, int result) {
  int error = result == G711_SUCCESS ? 0 : errno;
  if (std::ferror(files->input.get())) {
    if (error == 0) error = EIO;
    result = G711_FILE_FAILED;
  }
  files->input.Close();
  if (!files->output.Close()) {
    if (error == 0) error = errno;
    result = G711_FILE_FAILED;
  }
  if (result != G711_SUCCESS) errno = error;
  return result;
}
