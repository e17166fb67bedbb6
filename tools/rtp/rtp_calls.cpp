#include "rtp_calls.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nettle/sha2.h>

#include "file_checks.h"
#include "report.h"

namespace {

// Room for -NNN after a folder name within the 64 bytes any name gets.
constexpr std::size_t kMostUser = 18;

bool Kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

}  // namespace

std::string SafeName(const std::string &raw, std::size_t most, const char *empty) {
  std::string name = raw.substr(0, most);
  for (char &c : name)
    if (!Kept(static_cast<unsigned char>(c))) c = '_';
  if (name.empty()) name = empty;
  if (name == "." || name == "..") name.assign(name.size(), '_');
  return name;
}

std::string CallFolderName(const Call &call) {
  char when[32] = "19700101-000000";
  const double start = std::floor(call.start);
  if (start >= 0 && start < 253402300800.0) {  // before the year 10000
    const std::time_t t = static_cast<std::time_t>(start);
    std::tm tm{};
    if (::gmtime_r(&t, &tm) != nullptr) std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, call.call_id.size(), reinterpret_cast<const uint8_t *>(call.call_id.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  char hash[8];
  std::snprintf(hash, sizeof hash, "%02x%02x%02x", digest[0], digest[1], digest[2]);
  return std::string(when) + "_" + SafeName(call.from_user, kMostUser) + "_" + SafeName(call.to_user, kMostUser) +
         "_" + hash;
}

std::string Shown(const std::string &raw) {
  std::string text;
  for (const char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      text += c;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      text += esc;
    }
  }
  return text;
}

std::string Utf8(const std::string &raw) {
  std::string text;
  const std::size_t n = raw.size();
  std::size_t i = 0;
  while (i < n) {
    const auto u = static_cast<unsigned char>(raw[i]);
    std::size_t len = u < 0x80 ? 1 : (u >= 0xC2 && u <= 0xDF) ? 2 : (u >= 0xE0 && u <= 0xEF) ? 3 : (u >= 0xF0 && u <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      const auto v = static_cast<unsigned char>(raw[i + 1]);
      ok = !(u == 0xE0 && v < 0xA0) && !(u == 0xED && v >= 0xA0);  // overlong, surrogates
    }
    if (ok && len == 4) {
      const auto v = static_cast<unsigned char>(raw[i + 1]);
      ok = !(u == 0xF0 && v < 0x90) && !(u == 0xF4 && v >= 0x90);
    }
    if (ok) {
      text.append(raw, i, len);
      i += len;
    } else {
      text += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return text;
}

std::string StateText(const Call &call) {
  switch (call.state) {
    case CallState::kCompleted:
      return "completed";
    case CallState::kRejected:
      return "rejected " + std::to_string(call.status);
    case CallState::kCancelled:
      return "cancelled";
    case CallState::kInProgress:
      break;
  }
  return "in progress";
}

std::string CallFolders::For(const Call &call, std::string *error) {
  const auto known = folders_.find(&call);
  if (known != folders_.end()) return known->second;
  std::string name = CallFolderName(call);
  const int earlier = names_[name]++;
  if (earlier > 0) name += "-" + std::to_string(earlier + 1);
  const std::string path = PathIn(dir_, name);
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int err = errno;
    struct stat st {};
    // A link of that name could point anywhere: only a real folder is written into.
    if (err != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = err == EEXIST ? "cannot write into " + path + ": not a folder" : FileReason("create", path, err);
      return "";
    }
  }
  folders_[&call] = path;
  return path;
}

std::string CallFolders::Made(const Call &call) const {
  const auto known = folders_.find(&call);
  return known == folders_.end() ? "" : known->second;
}
