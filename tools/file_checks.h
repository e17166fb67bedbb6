// The tool's own checks on the files it is given, so that a failure names the file
// concerned and the reason in the system's words.
#ifndef G711_TOOLS_FILE_CHECKS_H
#define G711_TOOLS_FILE_CHECKS_H

#include <cstdint>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>
#endif

#include "args.h"

// Opens the input for reading as the conversion will: 0 when it can be read (with its
// size and whether it starts like a WAV file), else the errno value that says why not
// (EISDIR for a folder).
int CheckInput(Arg in, uint64_t *size, bool *looks_like_wav);

// Whether the file exists (any kind).
bool Exists(Arg path);

// Both names are one file (same device and inode).
bool SameFile(Arg a, Arg b);

#if !defined(_WIN32)
// A file's identity, to tell when an output would be one of the inputs.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

FileId IdOf(const struct stat &st);

// The identity of the file path names (symbolic links followed); false when it has none.
bool IdOfPath(const char *path, FileId *id);

bool IsOneOf(const FileId &id, const std::vector<FileId> &ids);

// Makes the output folder a command was given with -o when it does not exist yet (one
// level, as mkdir does): 0, or the errno value that says why it cannot be written into
// (ENOTDIR for a file of that name).
int MakeOutputFolder(const std::string &dir);
#endif

// NAME inside DIR, with one separator whether or not DIR ends in one ("." adds none).
std::string PathIn(const std::string &dir, const std::string &name);

// The name is the tool's own standard output (other than /dev/null), where the
// library's console lines would mix into the data.
bool IsStandardOutput(Arg path);

#endif
