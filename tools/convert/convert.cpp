#include "convert.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "args.h"
#include "convert_batch.h"
#include "convert_input.h"
#include "convert_options.h"
#include "convert_pipeline.h"
#include "output/convert_output.h"
#include "report.h"
#include "signals.h"

namespace {

// An output format from --to or OUT's extension; nullptr after a usage error.
const OutFormatInfo *OutputFormat(const ConvertOptions &o, const std::string &out, int *status) {
  if (out == "-") {
    if (o.to == nullptr) *status = UsageError("convert: writing to standard output needs --to FORMAT");
    return o.to;
  }
  const std::string ext = PathExtension(out);
  if (o.to != nullptr) {
    // A name without an extension (/dev/null, a FIFO) takes whatever --to says.
    if (ext.empty() || FormatTakesExtension(*o.to, ext)) return o.to;
    *status = UsageError(std::string("convert: ") + o.to->name + " output needs a name ending in ." +
                         FormatExtensions(*o.to)[0] + ", not " + out);
    return nullptr;
  }
  const OutFormatInfo *f = OutFormatForExtension(ext);
  if (f == nullptr) *status = UsageError("convert: cannot tell the output format from " + out + "; give --to FORMAT");
  return f;
}

int ConvertSingle(const ConvertOptions &o) {
  const std::string &in = o.paths[0];
  const std::string &out = o.paths[1];
  int status = 0;
  const OutFormatInfo *format = OutputFormat(o, out, &status);
  if (format == nullptr) return status;
  // Codes on a terminal are noise and can leave it in a strange state.
  if (out == "-" && isatty(STDOUT_FILENO)) return Fail("refusing to write audio to a terminal; redirect it or name a file");
  const ConvertJob job = MakeJob(o, in, out, format);
  if (o.raw_layout_given && job.raw == RawInput::kNone)
    return UsageError("convert: --rate and --channels describe headerless input; " + in + " has a header");

  OutputCatchInterrupts(true);
  Progress bar;
  ProgressStart(&bar, "converting " + InputName(in), 0);
  const auto started = std::chrono::steady_clock::now();
  const ConvertResult r = ConvertFile(job, {}, true, [&bar](uint64_t done, uint64_t total) {
    bar.total = total;
    ProgressUpdate(&bar, done);
  });
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ProgressEnd(&bar);
  if (r.status == ConvertStatus::kInterrupted) InterruptsDie();
  if (r.status == ConvertStatus::kFailed) return Fail(r.error);
  ReportClipped(InputName(in), r.clipped);
  // At a terminal, where the bar was, a closing line as encode and decode give.
  if (LiveOutputWanted() || GetVerbosity() == Verbosity::kVerbose)
    Summary("converted " + InputName(in) + " into " + (out == "-" ? std::string("standard output") : out) + " (" +
            format->name + "): " + AudioAmount(r.samples) + ", in " + Seconds(took) + " s");
  return 0;
}

}  // namespace

int ConvertCommand(const CommandLine &line) {
  ConvertOptions o;
  std::string error;
  if (!ParseConvertOptions(line, &o, &error)) return UsageError(error);
  // Every name is checked before anything is read or written, as the other commands do.
  std::vector<std::string> names = o.paths;
  if (!o.output_dir.empty()) names.push_back(o.output_dir);
  for (const std::string &name : names) {
    Path decoded;
    size_t bad = 0;
    if (!ToPath(name.c_str(), &decoded, &bad)) return Fail(NotUtf8Message(name.c_str(), bad));
  }
  OutputReadUmask();
  if (!o.output_dir.empty()) {
    if (o.to == nullptr) return UsageError("convert: a batch (-o DIR) needs --to FORMAT");
    if (o.paths.empty()) return UsageError("convert: a batch (-o DIR) needs at least one input");
    for (const std::string &p : o.paths)
      if (p == "-") return UsageError("convert: standard input has no place in a batch");
    OutputCatchInterrupts(false);
    return ConvertBatch(o);
  }
  if (o.paths.size() != 2) return UsageError("convert: needs IN and OUT (or --to FORMAT -o DIR IN...)");
  return ConvertSingle(o);
}

void ConvertHelp(std::FILE *out) {
  std::fputs(
      "usage: g711 convert [OPTIONS] IN OUT\n"
      "       g711 convert --to FORMAT -o DIR [-j N] IN...\n"
      "\n"
      "Converts any audio file to 8000 Hz mono G.711 (or 16-bit PCM) and back, with this\n"
      "library's codec. Other rates are resampled (libsoxr, high quality), channels are\n"
      "averaged to mono, samples are rounded to 16 bits without dither and clipped at full\n"
      "scale; the number of clipped samples goes to standard error. IN or OUT may be -\n"
      "(standard input or output).\n"
      "\n"
      "Output formats (--to FORMAT, or else OUT's extension):\n",
      out);
  int count = 0;
  const OutFormatInfo *formats = OutFormats(&count);
  for (int i = 0; i < count; ++i) {
    std::string exts;
    for (const std::string &e : FormatExtensions(formats[i])) exts += (exts.empty() ? "." : ", .") + e;
    std::fprintf(out, "  %-9s %-17s %s\n", formats[i].name, exts.c_str(), formats[i].description);
  }
  std::fputs(
      "  Without --to, .wav means wav and .au means au-ulaw.\n"
      "\n"
      "Input: whatever libsndfile reads (WAV in PCM, float, A-law, mu-law or EXTENSIBLE form,\n"
      "RF64, AIFF, AU, FLAC, Ogg Vorbis and Opus, MP3, CAF, W64), and headerless input named\n"
      "by its extension or --from: 16-bit little-endian PCM (.raw, .pcm), A-law (.al, .alaw),\n"
      "mu-law (.ul, .ulaw, .mu). Standard input takes all of these, headerless input with\n"
      "--from; WAV, AU and headerless input stream, other formats are first copied into a\n"
      "temporary file in $TMPDIR (or /tmp) that is gone when the command ends.\n"
      "\n"
      "Options:\n",
      out);
  PrintOptionHelp(kConvert, out);
  std::fputs(
      "\n"
      "Examples:\n"
      "  g711 convert --to wav-alaw music.flac call.wav     telephony A-law WAV\n"
      "  g711 convert --to ulaw -o out/ *.wav              a batch to raw mu-law\n"
      "  g711 convert call.al call.wav                     A-law back to a 16-bit WAV\n"
      "  sox in.wav -t wav - | g711 convert --to ulaw - - | ...\n"
      "\n"
      "An output is written to a temporary file beside it and renamed into place when\n"
      "complete. Exit status: 0 done, 1 failed (the reason on standard error), 2 bad usage.\n",
      out);
}
