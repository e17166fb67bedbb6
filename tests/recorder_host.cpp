// A small host for the recording tests: loads the library at run time, as applications
// do, and runs commands read from standard input, one per line, answering each on
// standard output:
//   start PATH   G711SoundRecorderStart  -> "start RESULT SECONDS_TAKEN"
//   stop         G711SoundRecorderStop   -> "stop RESULT SECONDS_TAKEN"
//   unload       unloads the library     -> "unloaded"
//   exit         returns from main, whatever is still running
//   fork ACTION  (POSIX) forks; the child waits 1.5 s, so that the parent's recording
//                grows meanwhile, then runs ACTION and ends: "exit" ends the way exit
//                does, "stop" calls G711SoundRecorderStop and ends with its result
//                -> "fork STATUS SECONDS_TAKEN", the child's exit status
// It never stops a recording on its own: that is the point of "exit" and "unload".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using StartFunction = int (*)(const wchar_t *);
using StopFunction = int (*)();

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::wstring Widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: recorder_host LIBRARY < commands\n");
    return 2;
  }
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(argv[1]);
  auto symbol = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(library, name)); };
#else
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto symbol = [&](const char *name) { return dlsym(library, name); };
#endif
  if (library == nullptr) {
    std::fprintf(stderr, "recorder_host: cannot load %s\n", argv[1]);
    return 1;
  }
  const auto start = reinterpret_cast<StartFunction>(symbol("G711SoundRecorderStart"));
  const auto stop = reinterpret_cast<StopFunction>(symbol("G711SoundRecorderStop"));
  char line[4096];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string command(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    const auto began = std::chrono::steady_clock::now();
    if (command.rfind("start ", 0) == 0) {
      const int result = start(Widen(command.substr(6)).c_str());
      std::printf("start %d %.3f\n", result, SecondsSince(began));
    } else if (command == "stop") {
      const int result = stop();
      std::printf("stop %d %.3f\n", result, SecondsSince(began));
    } else if (command == "unload") {
#if defined(_WIN32)
      FreeLibrary(library);
#else
      dlclose(library);
#endif
      std::printf("unloaded\n");
#if !defined(_WIN32)
    } else if (command.rfind("fork ", 0) == 0) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        usleep(1500 * 1000);
        if (command == "fork stop") _exit(stop());
        std::exit(0);  // the library's exit finisher runs here, in the child
      }
      int status = -1;
      if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        status = WEXITSTATUS(status);
      }
      std::printf("fork %d %.3f\n", status, SecondsSince(began));
#endif
    } else if (command == "exit") {
      std::printf("exiting\n");
      std::fflush(stdout);
      return 0;
    }
    std::fflush(stdout);
  }
  return 0;
}
