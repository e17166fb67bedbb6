#include "convert_batch.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "convert_pipeline.h"
#include "file_checks.h"
#include "output/convert_output.h"
#include "report.h"
#include "signals.h"

namespace {

struct BatchState {
  std::vector<ConvertJob> jobs;
  std::vector<ConvertResult> results;
  std::vector<uint64_t> sizes;  // input bytes, the progress bar's unit
  std::vector<FileId> inputs;
  std::atomic<std::size_t> next{0};
  std::atomic<uint64_t> bytes_done{0};
  std::mutex lock;
  std::condition_variable changed;
  std::size_t finished = 0;
};

void Work(BatchState *b) {
  for (;;) {
    const std::size_t i = b->next.fetch_add(1);
    if (i >= b->jobs.size()) return;
    uint64_t reported = 0;
    const uint64_t size = b->sizes[i];
    auto progress = [&](uint64_t done, uint64_t total) {
      if (total == 0) return;
      const uint64_t now = size * (done < total ? done : total) / total;
      b->bytes_done.fetch_add(now - reported);
      reported = now;
    };
    ConvertResult r = Interrupted() ? ConvertInterrupted() : ConvertFile(b->jobs[i], b->inputs, false, progress);
    b->bytes_done.fetch_add(size - reported);
    std::lock_guard<std::mutex> hold(b->lock);
    b->results[i] = std::move(r);
    ++b->finished;
    b->changed.notify_all();
  }
}

std::string BaseName(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BatchOutputPath(const std::string &dir, const std::string &input, const OutFormatInfo &format) {
  std::string base = BaseName(input);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return PathIn(dir, base + "." + FormatExtensions(format)[0]);
}

int ConvertBatch(const ConvertOptions &o) {
  if (const int err = MakeOutputFolder(o.output_dir); err != 0)
    return FailFile(err == ENOTDIR ? "write into" : "create", o.output_dir, err);
  struct stat st {};

  BatchState b;
  std::map<std::string, std::string> claimed;  // output -> the input that gives it
  for (const std::string &in : o.paths) {
    const ConvertJob job = MakeJob(o, in, BatchOutputPath(o.output_dir, in, *o.to), o.to);
    auto [it, fresh] = claimed.emplace(job.out, in);
    if (!fresh) return Fail("convert: " + it->second + " and " + in + " would both become " + job.out + "; nothing written");
    uint64_t size = 0;
    if (::stat(in.c_str(), &st) == 0) {
      size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      b.inputs.push_back(IdOf(st));
    }
    b.jobs.push_back(job);
    b.sizes.push_back(size);
  }
  for (const ConvertJob &job : b.jobs)
    if (FileId id; IdOfPath(job.out.c_str(), &id) && IsOneOf(id, b.inputs))
      return Fail("convert: " + job.out + " would overwrite an input; nothing written");
  b.results.resize(b.jobs.size());

  std::size_t workers = o.jobs > 0 ? static_cast<std::size_t>(o.jobs) : std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  if (workers > b.jobs.size()) workers = b.jobs.size();
  uint64_t total = 0;
  for (uint64_t s : b.sizes) total += s;

  Progress bar;
  ProgressStart(&bar, "converting " + std::to_string(b.jobs.size()) + " files", total);
  std::vector<std::thread> threads;
  // Fewer workers than asked for still finish the batch; none cannot start it.
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back(Work, &b);
    } catch (const std::system_error &e) {
      if (threads.empty()) {
        ProgressEnd(&bar);
        return Fail("convert: cannot start a conversion: " + e.code().message());
      }
      break;
    }
  }
  {
    std::unique_lock<std::mutex> hold(b.lock);
    auto interrupted_at = std::chrono::steady_clock::time_point::max();
    while (b.finished < b.jobs.size()) {
      b.changed.wait_for(hold, std::chrono::milliseconds(100));
      ProgressUpdate(&bar, b.bytes_done.load());
      if (!Interrupted()) continue;
      // Workers stop within a block; one blocked on a pipe may not, so after a grace
      // period its file goes with the rest.
      const auto now = std::chrono::steady_clock::now();
      if (interrupted_at == std::chrono::steady_clock::time_point::max()) interrupted_at = now;
      if (now - interrupted_at > std::chrono::seconds(1)) {
        ProgressEnd(&bar);
        OutputAbandonAll();
        InterruptsDie();
      }
    }
  }
  for (std::thread &t : threads) t.join();
  ProgressEnd(&bar);
  if (Interrupted()) InterruptsDie();  // every temporary file is gone by now

  std::size_t failed = 0;
  for (std::size_t i = 0; i < b.jobs.size(); ++i) {
    const ConvertResult &r = b.results[i];
    if (r.status != ConvertStatus::kDone) {
      ++failed;
      Fail(r.error);
    } else {
      ReportClipped(b.jobs[i].in, r.clipped);
    }
  }
  Summary("g711: converted " + std::to_string(b.jobs.size() - failed) + " of " + std::to_string(b.jobs.size()) +
          " files into " + o.output_dir);
  return failed > 0 ? 1 : 0;
}
