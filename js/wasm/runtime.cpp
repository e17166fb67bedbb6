// What the codec needs from a C++ runtime in the WebAssembly build, without linking one:
// the concealer's allocation. The module imports nothing, so nothing here may print,
// throw or reach the system.
#include <cstdlib>
#include <new>

namespace std {
const nothrow_t nothrow{};
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
