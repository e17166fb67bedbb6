// Host threads converting at once: 1, 2, 4 and 8 threads, each with its own input and
// output file, calling G711Encoder or G711Decoder of the built shared library (loaded
// with dlopen, as a host loads it). Beside each thread count, as many forked processes
// doing the same work show what the machine gives when nothing is shared.
//   build/bench/bench/thread_bench [--mb 64] [--repeat 5] [--dir /dev/shm] [--library PATH]
// Every figure is the fastest of --repeat runs; throughput counts input bytes. Each
// thread's output must equal, byte for byte, what a call on its own made. The files
// live in memory (/dev/shm) when it is there, so that the disk's write-back does not set
// the pace. The library's progress lines go to /dev/null; the report goes to standard
// output.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Convert = int (*)(const wchar_t *, const wchar_t *);

constexpr int kMaxThreads = 8;
constexpr int kSuccess = 999;

std::wstring Widen(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Speech-level noise, different for every seed, so that no two threads read the same bytes.
bool WritePcm(const std::string &path, std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> level(0.0, 3000.0);
  std::vector<unsigned char> data(bytes);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const double x = std::clamp(level(rng), -32768.0, 32767.0);
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(x));
    data[i] = static_cast<unsigned char>(s & 0xFF);
    data[i + 1] = static_cast<unsigned char>(s >> 8);
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && written;
}

struct Job {
  std::wstring input;
  std::wstring output;
  std::string output_path;
  std::string reference_path;  // the output of the same call made alone
};

bool ReadAll(const std::string &path, std::vector<char> *data) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  data->clear();
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool SameBytes(const std::string &a, const std::string &b) {
  std::vector<char> x, y;
  return ReadAll(a, &x) && ReadAll(b, &y) && x == y;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Wall time for n threads that start together; false when a call failed.
bool TimeThreads(Convert convert, const std::vector<Job> &jobs, int n, double *seconds) {
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      if (convert(jobs[i].input.c_str(), jobs[i].output.c_str()) != kSuccess) ++failures;
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread &t : threads) t.join();
  *seconds = Seconds(start);
  return failures == 0;
}

// The same work in n processes: no lock or stream is shared between them.
bool TimeProcesses(Convert convert, const std::vector<Job> &jobs, int n, double *seconds) {
  int gate[2];
  if (pipe(gate) != 0) return false;
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char byte;
      // Released when the parent closes its end of the pipe.
      while (read(gate[0], &byte, 1) > 0) {
      }
      _exit(convert(jobs[i].input.c_str(), jobs[i].output.c_str()) == kSuccess ? 0 : 1);
    }
    if (pid < 0) break;
    children.push_back(pid);
  }
  close(gate[0]);
  const auto start = std::chrono::steady_clock::now();
  close(gate[1]);
  bool ok = static_cast<int>(children.size()) == n;
  for (pid_t pid : children) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  *seconds = Seconds(start);
  return ok;
}

using Timer = bool (*)(Convert, const std::vector<Job> &, int, double *);

bool Fastest(Timer timer, Convert convert, const std::vector<Job> &jobs, int n, int repeat,
             double *best) {
  *best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    double s = 0;
    if (!timer(convert, jobs, n, &s)) return false;
    *best = std::min(*best, s);
  }
  return true;
}

// One export over every thread count; false when a call failed.
bool Report(FILE *out, const char *name, Convert convert, const std::vector<Job> &jobs,
            double input_mb, int repeat) {
  std::fprintf(out, "%s, %.0f MB per thread\n", name, input_mb);
  std::fprintf(out, "  threads  MB/s threads  speed-up | MB/s processes  speed-up\n");
  double one_thread = 0, one_process = 0;
  for (int n : {1, 2, 4, 8}) {
    double threads = 0, processes = 0;
    bool ok = Fastest(TimeThreads, convert, jobs, n, repeat, &threads);
    for (int i = 0; i < n && ok; ++i) ok = SameBytes(jobs[i].output_path, jobs[i].reference_path);
    ok = ok && Fastest(TimeProcesses, convert, jobs, n, repeat, &processes);
    if (!ok) {
      std::fprintf(out, "  %s failed, or wrote other bytes, with %d at once\n", name, n);
      return false;
    }
    const double t_rate = n * input_mb / threads, p_rate = n * input_mb / processes;
    if (n == 1) {
      one_thread = t_rate;
      one_process = p_rate;
    }
    std::fprintf(out, "  %7d  %12.0f  %8.2f | %14.0f  %8.2f\n", n, t_rate, t_rate / one_thread, p_rate,
                 p_rate / one_process);
    std::fflush(out);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  double mb = 64;
  int repeat = 5;
  struct stat shm;
  std::string base = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm" : "/tmp";
  std::string library_path = G711_LIBRARY_PATH;  // this build's; another build's to compare
  bool usage = false;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 == argc) {
      usage = true;
    } else if (std::strcmp(argv[i], "--mb") == 0) {
      mb = std::atof(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--repeat") == 0) {
      repeat = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--dir") == 0) {
      base = argv[i + 1];
    } else if (std::strcmp(argv[i], "--library") == 0) {
      library_path = argv[i + 1];
    } else {
      usage = true;
    }
  }
  if (usage || mb <= 0 || repeat <= 0) {
    std::fprintf(stderr, "usage: thread_bench [--mb N] [--repeat N] [--dir FOLDER] [--library PATH]\n");
    return 2;
  }

  // The report keeps the real standard output; the library's lines go to /dev/null.
  FILE *out = fdopen(dup(STDOUT_FILENO), "w");
  if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  void *library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", library_path.c_str(), dlerror());
    return 1;
  }
  auto encoder = reinterpret_cast<Convert>(dlsym(library, "G711Encoder"));
  auto decoder = reinterpret_cast<Convert>(dlsym(library, "G711Decoder"));
  if (encoder == nullptr || decoder == nullptr) return 1;

  std::string dir = base + "/g711-thread-bench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder in %s\n", base.c_str());
    return 1;
  }
  const auto pcm_bytes = static_cast<std::size_t>(mb * 1e6) & ~std::size_t{1};

  // Encoder jobs read distinct PCM files; the A-law files that lone encoder calls make
  // are their references and the decoder jobs' inputs.
  std::vector<Job> encode_jobs, decode_jobs;
  std::vector<std::string> files;
  bool ok = true;
  for (int i = 0; i < kMaxThreads && ok; ++i) {
    const std::string n = dir + "/" + std::to_string(i);
    for (const char *suffix : {".raw", ".alaw", ".out.alaw", ".wav", ".out.wav"}) files.push_back(n + suffix);
    ok = WritePcm(n + ".raw", pcm_bytes, 711u + static_cast<unsigned>(i));
    encode_jobs.push_back({Widen(n + ".raw"), Widen(n + ".out.alaw"), n + ".out.alaw", n + ".alaw"});
    decode_jobs.push_back({Widen(n + ".alaw"), Widen(n + ".out.wav"), n + ".out.wav", n + ".wav"});
    ok = ok && encoder(Widen(n + ".raw").c_str(), Widen(n + ".alaw").c_str()) == kSuccess &&
         decoder(Widen(n + ".alaw").c_str(), Widen(n + ".wav").c_str()) == kSuccess;
  }

  std::fprintf(out, "%s\n%u CPUs online, files in %s\n", library_path.c_str(), std::thread::hardware_concurrency(),
               base.c_str());
  ok = ok && Report(out, "G711Encoder", encoder, encode_jobs, static_cast<double>(pcm_bytes) / 1e6, repeat);
  ok = ok && Report(out, "G711Decoder", decoder, decode_jobs, static_cast<double>(pcm_bytes) / 2e6, repeat);

  for (const std::string &f : files) std::remove(f.c_str());
  rmdir(dir.c_str());
  dlclose(library);
  std::fclose(out);
  return ok ? 0 : 1;
}
