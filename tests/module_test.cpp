// The library as a host loads it: at run time, by name (and on Windows by ordinal).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KestromAudioG711EVC.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include "support/temp_dir.h"
#endif

namespace {

// Name and ordinal of every export, and nothing else may be there.
const std::vector<std::pair<std::string, int>> kExports = {
    {"G711Decoder", 1},     {"G711Encoder", 2},     {"G711SoundRecorderStop", 3}, {"G711SoundRecorderStart", 4},
    {"G711ALawEncode", 5},  {"G711MuLawEncode", 6}, {"G711ALawDecode", 7},        {"G711MuLawDecode", 8},
    {"G711ALawToMuLaw", 9}, {"G711MuLawToALaw", 10}, {"G711PlcCreate", 11},     {"G711PlcDestroy", 12},
    {"G711PlcGoodFrame", 13}, {"G711PlcLostFrame", 14}, {"G711PlcReceive", 15},    {"G711PlcConceal", 16},
    {"G711PlcFlush", 17}};

#if defined(_WIN32)
struct Library {
  HMODULE handle = LoadLibraryW(L"KestromAudioG711EVC.dll");
  ~Library() {
    if (handle != nullptr) FreeLibrary(handle);
  }
  void *Find(const char *name) const { return reinterpret_cast<void *>(GetProcAddress(handle, name)); }
};
#else
struct Library {
  void *handle = dlopen(G711_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  void *Find(const char *name) const { return dlsym(handle, name); }
};
#endif

#if defined(_WIN32)
// The export directory of the loaded DLL: every name with its ordinal, and the number of
// entries, so that an export without a name cannot hide either.
TEST(Module, TheExportTableHoldsTheListedExportsAndNothingElse) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  const auto *base = reinterpret_cast<const unsigned char *>(lib.handle);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto *dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
  EXPECT_EQ(dir->Base, 1u);
  EXPECT_EQ(dir->NumberOfFunctions, kExports.size());
  ASSERT_EQ(dir->NumberOfNames, kExports.size());
  const auto *names = reinterpret_cast<const DWORD *>(base + dir->AddressOfNames);
  const auto *indexes = reinterpret_cast<const WORD *>(base + dir->AddressOfNameOrdinals);
  const auto *functions = reinterpret_cast<const DWORD *>(base + dir->AddressOfFunctions);
  std::vector<std::pair<std::string, int>> found;
  for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
    found.emplace_back(reinterpret_cast<const char *>(base + names[i]), static_cast<int>(dir->Base + indexes[i]));
  }
  for (DWORD i = 0; i < dir->NumberOfFunctions; ++i) {
    // Code in this module, not a forward to another DLL (whose entry points into the directory).
    EXPECT_NE(functions[i], 0u) << i;
    EXPECT_FALSE(functions[i] >= entry.VirtualAddress && functions[i] < entry.VirtualAddress + entry.Size) << i;
  }
  std::sort(found.begin(), found.end());
  auto expected = kExports;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}
#else
std::vector<std::string> SortedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ExportNames() {
  std::vector<std::string> names;
  for (const auto &e : kExports) names.push_back(e.first);
  return SortedNames(names);
}

// The section headers of an ELF file of this build's class and byte order; none when the
// file is not one or they do not fit in it.
std::vector<ElfW(Shdr)> Sections(const Bytes &file) {
  ElfW(Ehdr) header;
  if (file.size() < sizeof header) return {};
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(ElfW(Shdr)) ||
      header.e_shoff + header.e_shnum * sizeof(ElfW(Shdr)) > file.size())
    return {};
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
  return sections;
}

// The string at offset in a string table, ending at its NUL or at the table's end
// (offset is below the table's size).
std::string StringAt(const Bytes &file, const ElfW(Shdr) &strings, std::size_t offset) {
  const char *start = reinterpret_cast<const char *>(file.data() + strings.sh_offset + offset);
  return std::string(start, strnlen(start, strings.sh_size - offset));
}

// The dynamic symbol table of the library file, as `nm -D --defined-only` lists it: every
// defined entry must be one of the listed exports, a global function. The file is this
// build's target's, so the native ELF class and byte order read it, under qemu too.
TEST(Module, TheDynamicSymbolTableDefinesTheListedExportsAndNothingElse) {
  const Bytes file = ReadFile(G711_LIBRARY_PATH);
  const std::vector<ElfW(Shdr)> sections = Sections(file);
  ASSERT_FALSE(sections.empty());

  const auto dynsym = std::find_if(sections.begin(), sections.end(),
                                   [](const ElfW(Shdr) & s) { return s.sh_type == SHT_DYNSYM; });
  ASSERT_NE(dynsym, sections.end());
  ASSERT_EQ(dynsym->sh_entsize, sizeof(ElfW(Sym)));
  ASSERT_LT(dynsym->sh_link, sections.size());
  const ElfW(Shdr) &strings = sections[dynsym->sh_link];
  ASSERT_LE(dynsym->sh_offset + dynsym->sh_size, file.size());
  ASSERT_LE(strings.sh_offset + strings.sh_size, file.size());

  std::vector<std::string> defined;
  const std::size_t count = dynsym->sh_size / sizeof(ElfW(Sym));
  for (std::size_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
    ElfW(Sym) sym;
    std::memcpy(&sym, file.data() + dynsym->sh_offset + i * sizeof sym, sizeof sym);
    if (sym.st_shndx == SHN_UNDEF) continue;
    ASSERT_LT(sym.st_name, strings.sh_size);
    const std::string name = StringAt(file, strings, sym.st_name);
    defined.push_back(name);
    // st_info packs binding and type alike in 32- and 64-bit files.
    EXPECT_EQ(ELF32_ST_TYPE(sym.st_info), STT_FUNC) << name;
    EXPECT_EQ(ELF32_ST_BIND(sym.st_info), STB_GLOBAL) << name;
  }
  EXPECT_EQ(SortedNames(defined), ExportNames());
}

// The release version is in the file name; hosts linked against any 1.x load the same
// SONAME.
TEST(Module, TheSonameStaysAtMajorVersionOne) {
  const std::string path = G711_LIBRARY_PATH;
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "libKestromAudioG711EVC.so.1.2.0");
  const Bytes file = ReadFile(path);
  const std::vector<ElfW(Shdr)> sections = Sections(file);
  ASSERT_FALSE(sections.empty());
  const auto dynamic = std::find_if(sections.begin(), sections.end(),
                                    [](const ElfW(Shdr) & s) { return s.sh_type == SHT_DYNAMIC; });
  ASSERT_NE(dynamic, sections.end());
  ASSERT_LT(dynamic->sh_link, sections.size());
  const ElfW(Shdr) &strings = sections[dynamic->sh_link];
  ASSERT_LE(dynamic->sh_offset + dynamic->sh_size, file.size());
  ASSERT_LE(strings.sh_offset + strings.sh_size, file.size());
  std::string soname;
  for (std::size_t at = 0; at + sizeof(ElfW(Dyn)) <= dynamic->sh_size; at += sizeof(ElfW(Dyn))) {
    ElfW(Dyn) entry;
    std::memcpy(&entry, file.data() + dynamic->sh_offset + at, sizeof entry);
    if (entry.d_tag != DT_SONAME) continue;
    ASSERT_LT(entry.d_un.d_val, strings.sh_size);
    soname = StringAt(file, strings, entry.d_un.d_val);
  }
  EXPECT_EQ(soname, "libKestromAudioG711EVC.so.1");
}
#endif

TEST(Module, TheExportsAreFoundByNameAndAnswerAsTheHeaderSays) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  for (const auto &e : kExports) EXPECT_NE(lib.Find(e.first.c_str()), nullptr) << e.first;

  using Convert = int (*)(const wchar_t *, const wchar_t *);
  auto encoder = reinterpret_cast<Convert>(lib.Find("G711Encoder"));
  ASSERT_NE(encoder, nullptr);
  testing::internal::CaptureStdout();
  const int result = encoder(nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open file failed\n");
  EXPECT_EQ(result, G711_FILE_FAILED);
  auto stop = reinterpret_cast<int (*)()>(lib.Find("G711SoundRecorderStop"));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop(), 0);  // nothing was recording
  // A codec call answers silently, by the header's rules.
  using Encode = int (*)(const int16_t *, size_t, uint8_t *, int);
  auto alaw = reinterpret_cast<Encode>(lib.Find("G711ALawEncode"));
  ASSERT_NE(alaw, nullptr);
  const int16_t sample = 0;
  uint8_t code = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(alaw(nullptr, 0, nullptr, 4), -1);
  EXPECT_EQ(alaw(&sample, 1, &code, G711_RULES_LIBRARY), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(code, 0xD5);
}

#if defined(_WIN32)
TEST(Module, OrdinalsAreFixed) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  for (const auto &e : kExports) {
    const auto by_ordinal = GetProcAddress(lib.handle, MAKEINTRESOURCEA(e.second));
    EXPECT_NE(by_ordinal, nullptr) << e.second;
    EXPECT_EQ(reinterpret_cast<void *>(by_ordinal), lib.Find(e.first.c_str())) << e.second;
  }
}

TEST(Module, FileAndProductVersionAre1001) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(lib.handle, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
  VS_FIXEDFILEINFO *info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &length));
  EXPECT_EQ(info->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(info->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00000001u);
}
#endif

}  // namespace
