#include "convert_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include "report.h"
#include "signals.h"

namespace {

bool single_conversion = false;
// The one temporary file of a single conversion, for the handler to remove.
char registered_temp[PATH_MAX];
volatile sig_atomic_t temp_registered = 0;
mode_t process_umask = 022;
// Every temporary file of a batch, for the main thread to remove when a worker cannot be
// woken (libsndfile retries a read that a signal interrupts).
std::mutex registry_lock;
std::set<std::string> registry;

// In the signal handler.
void RemoveRegisteredTemp() {
  if (temp_registered) unlink(registered_temp);
}

// Both called with registry_lock held and the signals held.
void Register(const std::string &temp) {
  registry.insert(temp);
  if (!single_conversion || temp.size() >= sizeof registered_temp) return;
  std::memcpy(registered_temp, temp.c_str(), temp.size() + 1);
  temp_registered = 1;
}

void Unregister(const std::string &temp) {
  registry.erase(temp);
  temp_registered = 0;
}

// The name path's symbolic links end at, which need not exist yet: a link is written
// through, to where it points, whether or not that file is there.
std::string LinkTarget(const std::string &path, int *err) {
  std::string name = path;
  for (int hops = 0; hops <= 40; ++hops) {  // the kernel's own limit
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), link, sizeof link);
    if (n < 0 || n == static_cast<ssize_t>(sizeof link)) {
      *err = n < 0 ? errno : ENAMETOOLONG;
      return "";
    }
    // A relative link is relative to its own folder (npos + 1 is 0).
    if (link[0] == '/') name.clear();
    else name.erase(name.find_last_of('/') + 1);
    name.append(link, static_cast<std::size_t>(n));
  }
  *err = ELOOP;
  return "";
}

// ".NAME.g711-XXXXXX" beside target, with NAME cut short when the whole would be longer
// than the folder allows a name to be.
std::string TempName(const std::string &target) {
  const std::size_t slash = target.find_last_of('/');  // npos + 1 is 0
  const std::string folder = target.substr(0, slash + 1);
  std::string name = target.substr(slash + 1);
  long name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (name_max < 14) name_max = NAME_MAX;  // unknown (-1)
  const std::size_t room = static_cast<std::size_t>(name_max) - std::strlen("..g711-XXXXXX");
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 character
    name.resize(cut);
  }
  return folder + "." + name + ".g711-XXXXXX";
}

}  // namespace

void OutputCatchInterrupts(bool single) {
  single_conversion = single;
  InterruptsCatch(single ? RemoveRegisteredTemp : nullptr);
}

void OutputAbandonAll() {
  registry_lock.lock();  // never released: no worker may create or rename a file now
  for (const std::string &temp : registry) ::unlink(temp.c_str());
  registry.clear();
}

void OutputReadUmask() {
  process_umask = umask(0);
  umask(process_umask);
}

OutputFile::~OutputFile() {
  if (fd >= 0 && fd != STDOUT_FILENO) ::close(fd);
  if (!temp_path.empty()) {
    SignalsHeld held;
    std::lock_guard<std::mutex> hold(registry_lock);
    ::unlink(temp_path.c_str());
    Unregister(temp_path);
  }
}

std::string OutputOpen(OutputFile *out, const std::string &path, const std::vector<FileId> &inputs) {
  out->path = path == "-" ? "standard output" : path;
  if (path == "-") {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0) return FileReason("write", out->path, errno);
    if (S_ISREG(st.st_mode) && IsOneOf(IdOf(st), inputs))
      return "refusing to write standard output: it is the input file";
    out->fd = STDOUT_FILENO;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0) {
      out->start = lseek(STDOUT_FILENO, 0, SEEK_CUR);
      out->seekable = out->start >= 0;
    }
    return "";
  }
  int err = 0;
  out->target = LinkTarget(path, &err);
  if (err != 0) return FileReason("write", path, err);
  mode_t mode = 0666 & ~process_umask;
  struct stat st {};
  if (::stat(out->target.c_str(), &st) == 0) {
    if (IsOneOf(IdOf(st), inputs)) return "refusing to write " + path + ": it is also an input";
    if (S_ISDIR(st.st_mode)) return FileReason("write", path, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or a FIFO: there is nothing to keep and no folder to put a file in.
      out->fd = ::open(out->target.c_str(), O_WRONLY | O_CLOEXEC);
      if (out->fd < 0) return FileReason("write", path, errno);
      return "";
    }
    // The rename needs only the folder's permission; refuse what opening the file would.
    if (::faccessat(AT_FDCWD, out->target.c_str(), W_OK, AT_EACCESS) != 0) return FileReason("write", path, errno);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return FileReason("write", path, errno);
  }
  std::string temp = TempName(out->target);
  {
    SignalsHeld held;
    std::lock_guard<std::mutex> hold(registry_lock);
    out->fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (out->fd < 0) return FileReason("create", path, errno);
    out->temp_path = temp;
    Register(temp);
  }
  if (::fchmod(out->fd, mode) != 0) return FileReason("create", path, errno);
  out->seekable = true;
  out->start = 0;
  return "";
}

std::string OutputWrite(OutputFile *out, const uint8_t *bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(out->fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR && !Interrupted()) continue;
      return FileReason("write", out->path, errno);
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
    out->written += static_cast<uint64_t>(n);
  }
  return "";
}

std::string OutputRewriteHeader(OutputFile *out, const std::vector<uint8_t> &header) {
  if (!out->seekable || header.empty()) return "";
  std::size_t done = 0;
  while (done < header.size()) {
    const ssize_t n = ::pwrite(out->fd, header.data() + done, header.size() - done,
                               out->start + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR && !Interrupted()) continue;
      return FileReason("write", out->path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return "";
}

ConvertResult OutputCommit(OutputFile *out) {
  if (out->fd == STDOUT_FILENO) return {};
  const int fd = out->fd;
  out->fd = -1;
  // A delayed write error (a full disk over NFS, say) shows up at close.
  if (::close(fd) != 0) return ConvertFailed(FileReason("write", out->path, errno));
  if (out->temp_path.empty()) return {};
  if (Interrupted()) return ConvertInterrupted();
  SignalsHeld held;
  std::lock_guard<std::mutex> hold(registry_lock);
  if (::rename(out->temp_path.c_str(), out->target.c_str()) != 0)
    return ConvertFailed(FileReason("write", out->path, errno));
  Unregister(out->temp_path);
  out->temp_path.clear();
  return {};
}
