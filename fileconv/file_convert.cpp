#include "file_convert.h"

#include "platform/text.h"

// Kept out of line so that the two path buffers are gone from the stack before the
// conversion loop runs.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool OpenConversionFiles(const wchar_t *input_path, const wchar_t *output_path,
                         ConversionFiles *files) {
  char input_narrow[kNarrowPathSize];
  char output_narrow[kNarrowPathSize];
  const char *in = ToAnsiPath(input_path, input_narrow);
  const char *out = ToAnsiPath(output_path, output_narrow);

  files->input = File(in != nullptr ? std::fopen(in, "rb") : nullptr);
  files->output = File(OpenOutputFile(out, in));
  if (!files->input || !files->output) {
    files->input.Close();
    files->output.Close();
    std::printf("open file failed\n");
    return false;
  }
  std::setvbuf(files->input.get(), files->input_buffer, _IOFBF, sizeof files->input_buffer);
  std::setvbuf(files->output.get(), files->output_buffer, _IOFBF, sizeof files->output_buffer);
  return true;
}

int ReadChunk(std::FILE *f, void *buffer, int size) {
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), f);
  if (got == 0 && std::ferror(f)) return -1;
  return static_cast<int>(got);
}

bool WriteAll(std::FILE *f, const void *data, std::size_t size) {
  return std::fwrite(data, 1, size, f) == size;
}

bool CloseConversionFiles(ConversionFiles *files) {
  const bool read_ok = !std::ferror(files->input.get());
  files->input.Close();
  return files->output.Close() && read_ok;
}
