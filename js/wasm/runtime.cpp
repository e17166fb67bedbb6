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
// The concealer's state is aligned to a cache line.
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc takes a size that is a multiple of the alignment.
  return std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0));
}
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
