#include "process_probe.h"

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kPaint = 0xA5;

void *RunFunction(void *f) {
  (*static_cast<const std::function<void()> *>(f))();
  return nullptr;
}

std::size_t TouchedStackBytes(std::size_t stack_bytes, const std::function<void()> &f) {
  void *memory = mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return stack_bytes;
  std::memset(memory, kPaint, stack_bytes);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, memory, stack_bytes);
  pthread_t thread;
  std::size_t touched = stack_bytes;
  if (pthread_create(&thread, &attr, RunFunction, const_cast<std::function<void()> *>(&f)) == 0) {
    pthread_join(thread, nullptr);
    // The stack grows down: count the painted bytes left at its low end.
    const auto *bytes = static_cast<const unsigned char *>(memory);
    std::size_t untouched = 0;
    while (untouched < stack_bytes && bytes[untouched] == kPaint) ++untouched;
    touched = stack_bytes - untouched;
  }
  pthread_attr_destroy(&attr);
  munmap(memory, stack_bytes);
  return touched;
}

}  // namespace

std::size_t StackBytesOfCall(std::size_t stack_bytes, const std::function<void()> &f) {
  const std::size_t baseline = TouchedStackBytes(stack_bytes, [] {});
  const std::size_t touched = TouchedStackBytes(stack_bytes, f);
  return touched > baseline ? touched - baseline : 0;
}

std::vector<int> DescriptorFlags(const std::string &path) {
  std::vector<int> flags;
  std::error_code ec;
  const fs::path wanted = fs::canonical(path, ec);
  for (const auto &entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) != wanted || link_ec) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    std::string value;
    while (info >> key >> value) {
      if (key == "flags:") flags.push_back(static_cast<int>(std::stol(value, nullptr, 8)));
    }
  }
  return flags;
}

#endif
