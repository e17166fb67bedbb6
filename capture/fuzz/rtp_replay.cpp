// The fuzzer's entry on every file of the given folders (or the given files), in name
// order, once each: the seed corpus as a regression test in any build, with no libFuzzer.
#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {

bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buffer[1 << 14];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    DIR *d = opendir(arg.c_str());
    if (d == nullptr) {
      paths.push_back(arg);
      continue;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(arg + "/" + e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    paths.insert(paths.end(), names.begin(), names.end());
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: rtp_replay FOLDER|FILE...\n");
    return 2;
  }
  std::vector<uint8_t> data;
  for (const std::string &path : paths) {
    if (!ReadFile(path, &data)) {
      std::fprintf(stderr, "rtp_replay: cannot read %s\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), data.size());
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", paths.size());
  return 0;
}
