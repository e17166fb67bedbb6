// g711 rtp's calls on disk: a folder per call, named from what its SIP said, every name
// built from capture data made safe first.
#ifndef G711_TOOLS_RTP_RTP_CALLS_H
#define G711_TOOLS_RTP_RTP_CALLS_H

#include <map>
#include <string>
#include <vector>

#include "capture/calls.h"

// A name built from capture bytes: ASCII letters, digits and ._+- kept, every other byte
// _, at most `most` bytes, never "" (then `empty`), "." or "..".
std::string SafeName(const std::string &raw, std::size_t most = 64, const char *empty = "unknown");

// YYYYMMDD-HHMMSS_FROM_TO_HHHHHH: the call's UTC start, its users (cut so that the name
// stays within 64 bytes with a -N after it), the first 6 hex digits of the SHA-256 of
// the Call-ID's bytes.
std::string CallFolderName(const Call &call);

// Capture text shown on a terminal or in a line: printable ASCII as it is, other bytes as
// \xNN, so that a header cannot move the cursor or forge a line.
std::string Shown(const std::string &raw);
// Capture text for JSON: valid UTF-8 as it is, each other byte U+FFFD.
std::string Utf8(const std::string &raw);

// completed, rejected 486, cancelled, in progress.
std::string StateText(const Call &call);

// The folder of each call that has files, made inside DIR as its first file is opened:
// -2, -3 after the name of a later call that would have the same one.
class CallFolders {
 public:
  explicit CallFolders(const std::string &dir) : dir_(dir) {}
  // The folder's path ("" and *error set when it cannot be made).
  std::string For(const Call &call, std::string *error);
  // The folder's path if it was made, else "".
  std::string Made(const Call &call) const;

 private:
  std::string dir_;
  std::map<const Call *, std::string> folders_;
  std::map<std::string, int> names_;
};

#endif
