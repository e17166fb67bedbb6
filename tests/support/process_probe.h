// What a test can see of its own process on Linux: how much stack a call touches, and the
// flags of the descriptors that name a file.
#ifndef G711_TESTS_PROCESS_PROBE_H
#define G711_TESTS_PROCESS_PROBE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define G711_CAN_PAINT_STACKS 1
#endif

#if defined(__linux__)
// Runs f on a new thread with a painted stack of stack_bytes and returns how many bytes of
// it f touched: what the thread touches beyond a thread that runs nothing (its own
// start-up and the C library's thread data). The thread must not outlive f.
std::size_t StackBytesOfCall(std::size_t stack_bytes, const std::function<void()> &f);

// The open-file flags (as in fcntl F_GETFL, O_CLOEXEC included) of every descriptor of
// this process that names path.
std::vector<int> DescriptorFlags(const std::string &path);
#endif

#endif
