// audioop's functions other than the G.711 and rate ones (which _g711.cpp has), for the
// Pythons that lost the module: the same bytes, numbers, states and exceptions, argument
// by argument, so that a client that imports g711.audioop in its place changes nothing
// else.
//
// Samples are native-endian, 24-bit ones three bytes, as audioop read them. Each loop is
// built once per sample width, so that no sample pays for a test of the width. Where
// audioop summed in double precision, the sum is taken in integers when every partial
// sum is an integer that a double holds exactly (below 2^53): the double sum is that same
// integer then, and the integer loop is the faster one. Past that bound the sums are
// taken in double, in audioop's order. The floating-point expressions are audioop's, term
// by term, and the module is built with -ffp-contract=off, so that no compiler fuses a
// multiply and an add that audioop rounded apart.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "_audioop.h"

// The interpreter's flags build extensions at -O2, where GCC vectorizes only loops of a
// known trip count: the elementwise loops here need -O3's vectorizer to beat audioop.
// Only this file: _g711.cpp's ratecv runs slower at -O3. Results are unchanged (no
// fast-math; -ffp-contract=off still holds).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define G711_AUDIOOP_SSE2 1
#endif

// After the pragma, so that the sample access is built as this file's loops are.
#include "_samples.h"

namespace {

// A Py_buffer that is released on every path.
struct Buffer {
  Py_buffer view{};
  bool held = false;
  ~Buffer() {
    if (held) PyBuffer_Release(&view);
  }
};

// Each function's self is the g711._g711 module instance that made it, whose g711.error
// it raises (looked up only then).

bool CheckCount(const char *function, Py_ssize_t nargs, Py_ssize_t count) {
  if (nargs == count) return true;
  PyErr_Format(PyExc_TypeError, "%s expected %zd argument%s, got %zd", function, count, count == 1 ? "" : "s", nargs);
  return false;
}

// A fragment argument: any C-contiguous buffer (argument is its position, from 1).
bool GetFragment(PyObject *object, const char *function, int argument, Buffer *buffer) {
  if (PyObject_GetBuffer(object, &buffer->view, PyBUF_SIMPLE) != 0) return false;
  buffer->held = true;
  if (!PyBuffer_IsContiguous(&buffer->view, 'C')) {
    PyObject *name = PyType_GetName(Py_TYPE(object));
    PyErr_Format(PyExc_TypeError, "%s() argument %d must be contiguous buffer, not %S", function, argument, name);
    Py_XDECREF(name);
    return false;
  }
  return true;
}


bool AsSsize(PyObject *object, Py_ssize_t *value) {
  Py_ssize_t v;
  if (PyLong_Check(object)) {
    v = PyLong_AsSsize_t(object);
  } else {
    PyObject *index = PyNumber_Index(object);
    if (index == nullptr) return false;
    v = PyLong_AsSsize_t(index);
    Py_DECREF(index);
  }
  if (v == -1 && PyErr_Occurred()) return false;
  *value = v;
  return true;
}

bool AsDouble(PyObject *object, double *value) {
  const double v = PyFloat_AsDouble(object);
  if (v == -1.0 && PyErr_Occurred()) return false;
  *value = v;
  return true;
}

bool CheckWidth(PyObject *module, int width) {
  if (width < 1 || width > 4) {
    PyErr_SetString(AudioopError(module), "Size should be 1, 2, 3 or 4");
    return false;
  }
  return true;
}

bool CheckFrames(PyObject *module, Py_ssize_t length, int width) {
  if (!CheckWidth(module, width)) return false;
  if (length % width != 0) {
    PyErr_SetString(AudioopError(module), "not a whole number of frames");
    return false;
  }
  return true;
}

// The common head of the functions taking (fragment, width, ...): count, fragment, width.
bool FragmentAndWidth(const char *function, PyObject *const *args, Py_ssize_t nargs, Py_ssize_t count,
                      Buffer *fragment, int *width) {
  return CheckCount(function, nargs, count) && GetFragment(args[0], function, 1, fragment) && AsInt(args[1], width);
}

PyObject *NewBytes(Py_ssize_t length, unsigned char **data) {
  PyObject *bytes = PyBytes_FromStringAndSize(nullptr, length);
  if (bytes != nullptr) *data = reinterpret_cast<unsigned char *>(PyBytes_AsString(bytes));
  return bytes;
}

PyObject *NoMemoryForOutput() {
  PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
  return nullptr;
}

constexpr int kMax[] = {0, 0x7F, 0x7FFF, 0x7FFFFF, 0x7FFFFFFF};
constexpr int kMin[] = {0, -0x80, -0x8000, -0x800000, INT_MIN};
constexpr double kExact = 9007199254740992.0;  // 2^53: every integer up to it is a double
constexpr uint64_t kExactInt = uint64_t{1} << 53;

// audioop's bound on a scaled sample: above the width's maximum the maximum, below its
// minimum + 1 the minimum, else the value rounded down. A NaN becomes INT_MIN, the value
// x86's conversion gives it there, of which a store keeps the low bits.
// Written without branches or a call to floor, so that the loops around it vectorize:
// truncation, then one down where that went up.
inline int32_t Bound(double value, double low, double high) {
  double v = value > high ? high : value;
  v = v < low + 1 ? low : v;
  v = v == v ? v : -2147483648.0;
  const auto t = static_cast<int32_t>(v);
  return t - (static_cast<double>(t) > v ? 1 : 0);
}

// --- Measures of one fragment ---

// The smallest and largest of n samples and of *low and *high.
template <int W>
void LowHigh(const unsigned char *p, Py_ssize_t n, int32_t *low, int32_t *high) {
  if constexpr (W == 2) {
    int16_t lo = static_cast<int16_t>(*low), hi = static_cast<int16_t>(*high);
    for (Py_ssize_t i = 0; i < n; ++i) {
      int16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    *low = lo;
    *high = hi;
  } else {
    int32_t lo = *low, hi = *high;
    for (Py_ssize_t i = 0; i < n; ++i) {
      const int32_t v = Get<W>(p + i * W);
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    *low = lo;
    *high = hi;
  }
}

PyObject *GetsampleFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  Py_ssize_t index;
  if (!FragmentAndWidth("getsample", args, nargs, 3, &fragment, &width) || !AsSsize(args[2], &index)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  if (index < 0 || index >= fragment.view.len / width) {
    PyErr_SetString(AudioopError(module), "Index out of range");
    return nullptr;
  }
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf) + index * width;
  return PyLong_FromLong(ByWidth(width, [p](auto w) { return Get<decltype(w)::value>(p); }));
}

PyObject *MaxFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("max", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  // The largest magnitude is the smallest sample's or the largest one's: a signed minimum
  // and maximum, in the samples' own type, vectorize where magnitudes would not.
  int32_t low = 0, high = 0;
  ByWidth(width, [p, n, &low, &high](auto w) {
    LowHigh<decltype(w)::value>(p, n, &low, &high);
    return 0;
  });
  const uint32_t from_low = 0u - static_cast<uint32_t>(low);
  return PyLong_FromUnsignedLong(from_low > static_cast<uint32_t>(high) ? from_low : static_cast<uint32_t>(high));
}

PyObject *MinmaxFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("minmax", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  int32_t low = INT_MAX, high = INT_MIN;
  if (n > 0) {
    low = high = ByWidth(width, [p](auto w) { return Get<decltype(w)::value>(p); });
    ByWidth(width, [p, n, &low, &high](auto w) {
      LowHigh<decltype(w)::value>(p, n, &low, &high);
      return 0;
    });
  }
  return Py_BuildValue("(ii)", static_cast<int>(low), static_cast<int>(high));
}

PyObject *AvgFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("avg", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  if (n == 0) return PyLong_FromLong(0);
  // |partial sum| <= n * 2^(8W-1): under 2^53 the integer sum is the double one.
  const double sum = ByWidth(width, [p, n](auto w) {
    constexpr int W = decltype(w)::value;
    if (static_cast<double>(n) * static_cast<double>(uint64_t{1} << (8 * W - 1)) <= kExact) {
      int64_t s = 0;
      for (Py_ssize_t i = 0; i < n; ++i) s += Get<W>(p + i * W);
      return static_cast<double>(s);
    }
    double s = 0.0;
    for (Py_ssize_t i = 0; i < n; ++i) s += Get<W>(p + i * W);
    return s;
  });
  return PyLong_FromLong(static_cast<int>(std::floor(sum / static_cast<double>(n))));
}

PyObject *RmsFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("rms", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  if (n == 0) return PyLong_FromUnsignedLong(0);
  const double sum = ByWidth(width, [p, n](auto w) {
    constexpr int W = decltype(w)::value;
    if constexpr (W < 4) {
      // The squares are exact and the partial sums grow: while the total stays within
      // 2^53 the double sum is the integer one. Blocks of 4096 squares of at most 2^46
      // cannot wrap 64 bits between the checks.
      constexpr Py_ssize_t kBlock = 4096;
      uint64_t s = 0;
      bool exact = true;
      for (Py_ssize_t start = 0; start < n && exact; start += kBlock) {
        const Py_ssize_t end = n - start < kBlock ? n : start + kBlock;
        uint64_t block = 0;
        for (Py_ssize_t i = start; i < end; ++i) {
          const int64_t v = Get<W>(p + i * W);
          block += static_cast<uint64_t>(v * v);
        }
        s += block;
        exact = s <= kExactInt;
      }
      if (exact) return static_cast<double>(s);
    }
    double s = 0.0;
    for (Py_ssize_t i = 0; i < n; ++i) {
      const double v = Get<W>(p + i * W);
      s += v * v;
    }
    return s;
  });
  return PyLong_FromUnsignedLong(static_cast<unsigned int>(std::sqrt(sum / static_cast<double>(n))));
}

// Peak to peak: the differences between successive extremes (where the signal turns,
// runs of equal samples skipped), the first extreme only starting the count; each(d,
// counts) for every sample, counts 1 where d is such a difference. Without branches on
// the samples, which turn at random in noise.
struct ExtremeState {
  int32_t previous;
  int falling = -1;  // unknown until the signal first moves
  bool have_extreme = false;
  int32_t extreme = 0;
};

template <class Each>
inline void ExtremeStep(ExtremeState *state, int32_t v, Each &each) {
  if (v == state->previous) return;
  const int now_falling = v < state->previous;
  if (state->falling == (now_falling ^ 1)) {
    if (state->have_extreme) {
      const int32_t e = state->extreme, q = state->previous;
      each(q < e ? static_cast<uint32_t>(e) - static_cast<uint32_t>(q) : static_cast<uint32_t>(q) - static_cast<uint32_t>(e),
           1u);
    }
    state->have_extreme = true;
    state->extreme = state->previous;
  }
  state->falling = now_falling;
  state->previous = v;
}

#ifdef G711_AUDIOOP_SSE2
// 16-bit samples eight at a time: where no sample equals its neighbour, sample k is an
// extreme exactly when it is above both neighbours or below both, which SSE2 finds for
// eight at once; the loop then visits only the extremes, by their bits. Where a sample
// equals its neighbour (a plateau, whose end is the extreme), the eight go one by one.
// Returns the index of the first sample not seen.
template <class Each>
Py_ssize_t Extremes16(const unsigned char *p, Py_ssize_t n, ExtremeState *state, Each &each) {
  Py_ssize_t i = 2;
  for (; i + 8 <= n; i += 8) {
    const auto *x = reinterpret_cast<const __m128i *>(p + 2 * i);
    const __m128i cur = _mm_loadu_si128(x);                                                    // x[i .. i+7]
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * i - 2));  // x[i-1 .. i+6]
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * i - 4));  // x[i-2 .. i+5]
    const __m128i flat = _mm_or_si128(_mm_cmpeq_epi16(cur, prev), _mm_cmpeq_epi16(prev, before));
    if (_mm_movemask_epi8(flat) != 0) {
      for (Py_ssize_t k = i; k < i + 8; ++k) ExtremeStep(state, Get<2>(p + 2 * k), each);
      continue;
    }
    // prev[k] turns where it is greater than both neighbours or neither.
    const __m128i turns = _mm_xor_si128(_mm_cmpgt_epi16(prev, cur), _mm_cmpgt_epi16(prev, before));
    auto bits = static_cast<unsigned>(~_mm_movemask_epi8(_mm_packs_epi16(turns, turns))) & 0xFFu;
    while (bits != 0) {
      const int k = __builtin_ctz(bits);
      bits &= bits - 1;
      const int32_t v = Get<2>(p + 2 * (i - 1 + k));
      if (state->have_extreme) {
        const int32_t e = state->extreme;
        each(v < e ? static_cast<uint32_t>(e) - static_cast<uint32_t>(v) : static_cast<uint32_t>(v) - static_cast<uint32_t>(e),
             1u);
      }
      state->have_extreme = true;
      state->extreme = v;
    }
    const int32_t last = Get<2>(p + 2 * (i + 7)), second = Get<2>(p + 2 * (i + 6));
    state->previous = last;
    state->falling = last < second;
  }
  return i;
}
#endif

// Peak to peak: the differences between successive extremes (where the signal turns,
// runs of equal samples skipped), the first extreme only starting the count; each(d, 1)
// for each such difference.
template <int W, class Each>
void Extremes(const unsigned char *p, Py_ssize_t n, Each each) {
  if (n <= 1) return;
  ExtremeState state;
  state.previous = Get<W>(p);
  Py_ssize_t i = 1;
#ifdef G711_AUDIOOP_SSE2
  if constexpr (W == 2) {
    if (n >= 16) {
      ExtremeStep(&state, Get<2>(p + 2), each);
      i = Extremes16(p, n, &state, each);
    }
  }
#endif
  for (; i < n; ++i) ExtremeStep(&state, Get<W>(p + i * W), each);
}

PyObject *MaxppFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("maxpp", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  uint32_t max = 0;
  ByWidth(width, [p, n, &max](auto w) {
    Extremes<decltype(w)::value>(p, n, [&max](uint32_t d, uint32_t counts) { max = counts != 0 && d > max ? d : max; });
    return 0;
  });
  return PyLong_FromUnsignedLong(max);
}

PyObject *AvgppFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("avgpp", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  // Each difference is below 2^32 and there are fewer than 2^32 of them here; a total
  // within 2^53 is the double sum, else it is summed again in double, in order.
  uint64_t sum = 0;
  Py_ssize_t count = 0;
  ByWidth(width, [p, n, &sum, &count](auto w) {
    Extremes<decltype(w)::value>(p, n, [&sum, &count](uint32_t d, uint32_t counts) {
      sum += counts != 0 ? d : 0;
      count += counts;
    });
    return 0;
  });
  if (count == 0) return PyLong_FromUnsignedLong(0);
  double total = static_cast<double>(sum);
  if (sum > kExactInt) {
    total = 0.0;
    ByWidth(width, [p, n, &total](auto w) {
      Extremes<decltype(w)::value>(p, n, [&total](uint32_t d, uint32_t counts) {
        if (counts != 0) total += static_cast<double>(d);
      });
      return 0;
    });
  }
  // audioop counted the extremes in an int.
  const auto extremes = static_cast<int>(count);
  return PyLong_FromUnsignedLong(static_cast<unsigned int>(total / static_cast<double>(extremes)));
}

PyObject *CrossFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("cross", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  if (n == 0) return PyLong_FromSsize_t(-1);
  // The first sample counts as a change of sign, from audioop's start of -1 crossings.
  const Py_ssize_t changes = ByWidth(width, [p, n](auto w) {
    constexpr int W = decltype(w)::value;
    // Neighbours differ in sign where their xor is negative; counted in blocks in 32 bits,
    // which vectorizes.
    constexpr Py_ssize_t kBlock = Py_ssize_t{1} << 20;
    Py_ssize_t c = 0;
    for (Py_ssize_t start = 1; start < n; start += kBlock) {
      const Py_ssize_t end = n - start < kBlock ? n : start + kBlock;
      uint32_t block = 0;
      for (Py_ssize_t i = start; i < end; ++i) block += (Get<W>(p + i * W) ^ Get<W>(p + (i - 1) * W)) < 0 ? 1u : 0u;
      c += block;
    }
    return c;
  });
  return PyLong_FromSsize_t(changes);
}

// --- The 16-bit matching functions ---

// Sums of products of 16-bit samples: exact in 64-bit integers, and equal to audioop's
// double sums while no partial sum can pass 2^53, which holds below 2^22 terms.
constexpr Py_ssize_t kExactTerms = Py_ssize_t{1} << 22;

inline int16_t Sample16(const unsigned char *p, Py_ssize_t i) {
  int16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

int64_t DotExact(const unsigned char *a, const unsigned char *b, Py_ssize_t n) {
  int64_t s = 0;
  for (Py_ssize_t i = 0; i < n; ++i) s += static_cast<int32_t>(Sample16(a, i)) * Sample16(b, i);
  return s;
}

double DotDouble(const unsigned char *a, const unsigned char *b, Py_ssize_t n) {
  double s = 0.0;
  for (Py_ssize_t i = 0; i < n; ++i) s = s + static_cast<double>(Sample16(a, i)) * static_cast<double>(Sample16(b, i));
  return s;
}

double Dot(const unsigned char *a, const unsigned char *b, Py_ssize_t n) {
  return n < kExactTerms ? static_cast<double>(DotExact(a, b, n)) : DotDouble(a, b, n);
}

bool TwoFragments(const char *function, PyObject *const *args, Py_ssize_t nargs, Buffer *a, Buffer *b) {
  return CheckCount(function, nargs, 2) && GetFragment(args[0], function, 1, a) && GetFragment(args[1], function, 2, b);
}

bool EvenSized(PyObject *module, const Buffer &a, const Buffer *b) {
  if ((a.view.len & 1) != 0 || (b != nullptr && (b->view.len & 1) != 0)) {
    PyErr_SetString(AudioopError(module), "Strings should be even-sized");
    return false;
  }
  return true;
}

PyObject *FindfitFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment, reference;
  if (!TwoFragments("findfit", args, nargs, &fragment, &reference)) return nullptr;
  if (!EvenSized(module, fragment, &reference)) return nullptr;
  const auto *a = static_cast<const unsigned char *>(fragment.view.buf);
  const auto *r = static_cast<const unsigned char *>(reference.view.buf);
  const Py_ssize_t len_a = fragment.view.len >> 1, len_r = reference.view.len >> 1;
  if (len_a < len_r) {
    PyErr_SetString(AudioopError(module), "First sample should be longer");
    return nullptr;
  }
  // For each offset j, the residue (sum(R^2) * sum(A_j^2) - sum(A_j R)^2) / sum(A_j^2),
  // the sums exact (as audioop's doubles are at these lengths), the expression in double
  // as audioop wrote it; sum(A_j^2) slides by one sample per offset.
  const double sum_r2 = Dot(r, r, len_r);
  double sum_a2 = Dot(a, a, len_r);
  double sum_ar = Dot(a, r, len_r);
  double best = (sum_r2 * sum_a2 - sum_ar * sum_ar) / sum_a2;
  Py_ssize_t best_j = 0;
  for (Py_ssize_t j = 1; j <= len_a - len_r; ++j) {
    const double leaving = Sample16(a, j - 1), entering = Sample16(a, j + len_r - 1);
    sum_a2 = sum_a2 + entering * entering - leaving * leaving;
    sum_ar = Dot(a + 2 * j, r, len_r);
    const double result = (sum_r2 * sum_a2 - sum_ar * sum_ar) / sum_a2;
    if (result < best) {
      best = result;
      best_j = j;
    }
  }
  const double factor = Dot(a + 2 * best_j, r, len_r) / sum_r2;
  return Py_BuildValue("(nd)", best_j, factor);
}

PyObject *FindfactorFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment, reference;
  if (!TwoFragments("findfactor", args, nargs, &fragment, &reference)) return nullptr;
  if (!EvenSized(module, fragment, &reference)) return nullptr;
  if (fragment.view.len != reference.view.len) {
    PyErr_SetString(AudioopError(module), "Samples should be same size");
    return nullptr;
  }
  const auto *a = static_cast<const unsigned char *>(fragment.view.buf);
  const auto *r = static_cast<const unsigned char *>(reference.view.buf);
  const Py_ssize_t n = fragment.view.len >> 1;
  const double sum_r2 = Dot(r, r, n);
  const double sum_ar = Dot(a, r, n);
  return PyFloat_FromDouble(sum_ar / sum_r2);
}

PyObject *FindmaxFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  Py_ssize_t length;
  if (!CheckCount("findmax", nargs, 2) || !GetFragment(args[0], "findmax", 1, &fragment) || !AsSsize(args[1], &length)) {
    return nullptr;
  }
  if (!EvenSized(module, fragment, nullptr)) return nullptr;
  const auto *a = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len >> 1;
  if (length < 0 || n < length) {
    PyErr_SetString(AudioopError(module), "Input sample should be longer");
    return nullptr;
  }
  // The window's energy slides by one sample per offset: in integers while exact.
  Py_ssize_t best_j = 0;
  if (length < kExactTerms) {
    int64_t energy = DotExact(a, a, length), best = energy;
    for (Py_ssize_t j = 1; j <= n - length; ++j) {
      const int32_t leaving = Sample16(a, j - 1), entering = Sample16(a, j + length - 1);
      energy = energy + entering * entering - leaving * leaving;
      if (energy > best) {
        best = energy;
        best_j = j;
      }
    }
  } else {
    double energy = DotDouble(a, a, length), best = energy;
    for (Py_ssize_t j = 1; j <= n - length; ++j) {
      const double leaving = Sample16(a, j - 1), entering = Sample16(a, j + length - 1);
      energy = energy + entering * entering - leaving * leaving;
      if (energy > best) {
        best = energy;
        best_j = j;
      }
    }
  }
  return PyLong_FromSsize_t(best_j);
}

// --- New fragments from one ---

#ifdef G711_AUDIOOP_SSE2
// 16-bit samples scaled two by two in SSE2 (which every x86-64 has): the compilers do not
// vectorize the conversions from int16 through double and back themselves. Each lane is
// the scalar Bound's arithmetic, the same IEEE operations in the same order.
// For values that are not NaN (the callers take finite factors only) Bound is a clamp to
// the bounds and a floor: what lies below the minimum + 1 and is not below the minimum
// rounds down to it anyway.
struct Bound16 {
  __m128d high = _mm_set1_pd(32767.0), low = _mm_set1_pd(-32768.0);

  // Two doubles to two int32 (in the low half): truncation, then one down where that went up.
  __m128i Two(__m128d v) const {
    v = _mm_max_pd(_mm_min_pd(v, high), low);
    const __m128i t = _mm_cvttpd_epi32(v);
    const __m128d up = _mm_cmpgt_pd(_mm_cvtepi32_pd(t), v);
    return _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
  }
  // Four doubles (a, b) to four int32.
  __m128i Four(__m128d a, __m128d b) const { return _mm_unpacklo_epi64(Two(a), Two(b)); }
};

// Four int16 at p as four int32.
inline __m128i Load4(const unsigned char *p) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}
inline __m128d Low2(__m128i x) { return _mm_cvtepi32_pd(x); }
inline __m128d High2(__m128i x) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 2, 3, 2))); }
// Four int32 truncated to int16 (audioop's store keeps the low bits), at p.
inline void Store4(unsigned char *p, __m128i x) {
  x = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packs_epi32(x, x));
}

Py_ssize_t Mul16(const unsigned char *p, Py_ssize_t n, unsigned char *out, double factor) {
  const Bound16 bound;
  const __m128d f = _mm_set1_pd(factor);
  Py_ssize_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = Load4(p + 2 * i);
    Store4(out + 2 * i, bound.Four(_mm_mul_pd(Low2(x), f), _mm_mul_pd(High2(x), f)));
  }
  return i;
}

Py_ssize_t Tomono16(const unsigned char *p, Py_ssize_t frames, unsigned char *out, double left, double right) {
  const Bound16 bound;
  const __m128d l = _mm_set1_pd(left), r = _mm_set1_pd(right);
  Py_ssize_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128i a = Load4(p + 4 * i), b = Load4(p + 4 * i + 8);  // L R L R, twice
    const __m128d la = Low2(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0))), ra = High2(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128d lb = Low2(_mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0))), rb = High2(_mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
    const __m128d va = _mm_add_pd(_mm_mul_pd(la, l), _mm_mul_pd(ra, r));
    const __m128d vb = _mm_add_pd(_mm_mul_pd(lb, l), _mm_mul_pd(rb, r));
    Store4(out + 2 * i, bound.Four(va, vb));
  }
  return i;
}

Py_ssize_t Tostereo16(const unsigned char *p, Py_ssize_t n, unsigned char *out, double left, double right) {
  const Bound16 bound;
  const __m128d l = _mm_set1_pd(left), r = _mm_set1_pd(right);
  Py_ssize_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = Load4(p + 2 * i);
    const __m128d a = Low2(x), b = High2(x);
    const __m128i lefts = bound.Four(_mm_mul_pd(a, l), _mm_mul_pd(b, l));
    const __m128i rights = bound.Four(_mm_mul_pd(a, r), _mm_mul_pd(b, r));
    Store4(out + 4 * i, _mm_unpacklo_epi32(lefts, rights));
    Store4(out + 4 * i + 8, _mm_unpackhi_epi32(lefts, rights));
  }
  return i;
}
#endif

PyObject *MulFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  double factor;
  if (!FragmentAndWidth("mul", args, nargs, 3, &fragment, &width) || !AsDouble(args[2], &factor)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  unsigned char *out;
  PyObject *result = NewBytes(fragment.view.len, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  ByWidth(width, [p, n, out, factor](auto w) {
    constexpr int W = decltype(w)::value;
    const double high = kMax[W], low = kMin[W];
    Py_ssize_t i = 0;
#ifdef G711_AUDIOOP_SSE2
    if constexpr (W == 2) {
      if (std::isfinite(factor)) i = Mul16(p, n, out, factor);
    }
#endif
    for (; i < n; ++i) {
      const double v = static_cast<double>(Get<W>(p + i * W)) * factor;
      Put<W>(out + i * W, Bound(v, low, high));
    }
    return 0;
  });
  return result;
}

PyObject *TomonoFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  double left, right;
  if (!FragmentAndWidth("tomono", args, nargs, 4, &fragment, &width) || !AsDouble(args[2], &left) ||
      !AsDouble(args[3], &right)) {
    return nullptr;
  }
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  if (((fragment.view.len / width) & 1) != 0) {
    PyErr_SetString(AudioopError(module), "not a whole number of frames");
    return nullptr;
  }
  unsigned char *out;
  PyObject *result = NewBytes(fragment.view.len / 2, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t frames = fragment.view.len / width / 2;
  ByWidth(width, [p, frames, out, left, right](auto w) {
    constexpr int W = decltype(w)::value;
    const double high = kMax[W], low = kMin[W];
    Py_ssize_t i = 0;
#ifdef G711_AUDIOOP_SSE2
    if constexpr (W == 2) {
      // Factors this small keep both products and their sum finite: no inf - inf, no NaN.
      if (std::fabs(left) < 1e300 && std::fabs(right) < 1e300) i = Tomono16(p, frames, out, left, right);
    }
#endif
    for (; i < frames; ++i) {
      const double l = Get<W>(p + 2 * i * W), r = Get<W>(p + (2 * i + 1) * W);
      const double v = l * left + r * right;
      Put<W>(out + i * W, Bound(v, low, high));
    }
    return 0;
  });
  return result;
}

PyObject *TostereoFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  double left, right;
  if (!FragmentAndWidth("tostereo", args, nargs, 4, &fragment, &width) || !AsDouble(args[2], &left) ||
      !AsDouble(args[3], &right)) {
    return nullptr;
  }
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  if (fragment.view.len > PY_SSIZE_T_MAX / 2) return NoMemoryForOutput();
  unsigned char *out;
  PyObject *result = NewBytes(fragment.view.len * 2, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  ByWidth(width, [p, n, out, left, right](auto w) {
    constexpr int W = decltype(w)::value;
    const double high = kMax[W], low = kMin[W];
    Py_ssize_t i = 0;
#ifdef G711_AUDIOOP_SSE2
    if constexpr (W == 2) {
      if (std::isfinite(left) && std::isfinite(right)) i = Tostereo16(p, n, out, left, right);
    }
#endif
    for (; i < n; ++i) {
      const double v = Get<W>(p + i * W);
      Put<W>(out + 2 * i * W, Bound(v * left, low, high));
      Put<W>(out + (2 * i + 1) * W, Bound(v * right, low, high));
    }
    return 0;
  });
  return result;
}

PyObject *AddFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer a, b;
  int width;
  if (!CheckCount("add", nargs, 3) || !GetFragment(args[0], "add", 1, &a) || !GetFragment(args[1], "add", 2, &b) ||
      !AsInt(args[2], &width)) {
    return nullptr;
  }
  if (!CheckFrames(module, a.view.len, width)) return nullptr;
  if (a.view.len != b.view.len) {
    PyErr_SetString(AudioopError(module), "Lengths should be the same");
    return nullptr;
  }
  unsigned char *out;
  PyObject *result = NewBytes(a.view.len, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(a.view.buf);
  const auto *q = static_cast<const unsigned char *>(b.view.buf);
  const Py_ssize_t n = a.view.len / width;
  // The sum saturates at the width's bounds (audioop took width 4's in double, which
  // holds it exactly: the same clamp).
  ByWidth(width, [p, q, n, out](auto w) {
    constexpr int W = decltype(w)::value;
    constexpr int64_t high = kMax[W], low = kMin[W];
    for (Py_ssize_t i = 0; i < n; ++i) {
      int64_t v = static_cast<int64_t>(Get<W>(p + i * W)) + Get<W>(q + i * W);
      v = v > high ? high : v;
      v = v < low ? low : v;
      Put<W>(out + i * W, static_cast<int32_t>(v));
    }
    return 0;
  });
  return result;
}

PyObject *BiasFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width, bias;
  if (!FragmentAndWidth("bias", args, nargs, 3, &fragment, &width) || !AsInt(args[2], &bias)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  unsigned char *out;
  PyObject *result = NewBytes(fragment.view.len, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  // The sum wraps around within the width.
  ByWidth(width, [p, n, out, bias](auto w) {
    constexpr int W = decltype(w)::value;
    const auto add = static_cast<uint32_t>(bias);
    for (Py_ssize_t i = 0; i < n; ++i) {
      Put<W>(out + i * W, static_cast<int32_t>(static_cast<uint32_t>(Get<W>(p + i * W)) + add));
    }
    return 0;
  });
  return result;
}

PyObject *ReverseFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("reverse", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  unsigned char *out;
  PyObject *result = NewBytes(fragment.view.len, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  ByWidth(width, [p, n, out](auto w) {
    constexpr int W = decltype(w)::value;
    for (Py_ssize_t i = 0; i < n; ++i) std::memcpy(out + (n - 1 - i) * W, p + i * W, W);
    return 0;
  });
  return result;
}

PyObject *ByteswapFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("byteswap", args, nargs, 2, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  unsigned char *out;
  PyObject *result = NewBytes(fragment.view.len, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  ByWidth(width, [p, n, out](auto w) {
    constexpr int W = decltype(w)::value;
    for (Py_ssize_t i = 0; i < n; ++i) {
      for (int k = 0; k < W; ++k) out[i * W + k] = p[i * W + W - 1 - k];
    }
    return 0;
  });
  return result;
}

PyObject *Lin2linFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width, newwidth;
  if (!FragmentAndWidth("lin2lin", args, nargs, 3, &fragment, &width) || !AsInt(args[2], &newwidth)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width) || !CheckWidth(module, newwidth)) return nullptr;
  const Py_ssize_t n = fragment.view.len / width;
  if (n > PY_SSIZE_T_MAX / newwidth) return NoMemoryForOutput();
  unsigned char *out;
  PyObject *result = NewBytes(n * newwidth, &out);
  if (result == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  // Through 32 bits: widening shifts in zeros, narrowing drops the low bytes.
  ByWidth(width, [p, n, out, newwidth](auto from) {
    constexpr int F = decltype(from)::value;
    return ByWidth(newwidth, [p, n, out](auto to) {
      constexpr int T = decltype(to)::value;
      for (Py_ssize_t i = 0; i < n; ++i) Put32<T>(out + i * T, Get32<F>(p + i * F));
      return 0;
    });
  });
  return result;
}

// --- IMA ADPCM, 4 bits a sample, the first sample of a byte in its high nibble ---

constexpr int kIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kStepSize[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The predictor's change for each step index and code magnitude (the codec's
// shift-and-add approximation of (magnitude + 0.5) * step / 4), and the next index for each
// index and code: tables, so that neither loop branches on the data.
//
// The encoder's three steps (take step from the difference if it holds it, then step / 2,
// then step / 4, each shift rounding down) pick the largest magnitude m whose threshold,
// the sum of the parts m's bits name, the difference reaches; the thresholds rise with m,
// so m is the count of thresholds reached, seven comparisons that do not wait on each other.
struct AdpcmTables {
  int32_t change[89][8];
  int32_t threshold[89][8];  // [0] unused
  uint8_t next[89][16];
  constexpr AdpcmTables() : change(), threshold(), next() {
    for (int index = 0; index < 89; ++index) {
      const int step = kStepSize[index];
      for (int magnitude = 1; magnitude < 8; ++magnitude) {
        threshold[index][magnitude] = ((magnitude & 4) != 0 ? step : 0) + ((magnitude & 2) != 0 ? step >> 1 : 0) +
                                      ((magnitude & 1) != 0 ? (step >> 1) >> 1 : 0);
      }
      for (int magnitude = 0; magnitude < 8; ++magnitude) {
        int d = step >> 3;
        if ((magnitude & 4) != 0) d += step;
        if ((magnitude & 2) != 0) d += step >> 1;
        if ((magnitude & 1) != 0) d += step >> 2;
        change[index][magnitude] = d;
      }
      for (int code = 0; code < 16; ++code) {
        int n = index + kIndexStep[code];
        n = n < 0 ? 0 : n > 88 ? 88 : n;
        next[index][code] = static_cast<uint8_t>(n);
      }
    }
  }
};
constexpr AdpcmTables kAdpcm;

// The encoder's state as one cache line per step index: its thresholds, changes and the
// next state for each magnitude (the sign never moves the index). Every field fits 16
// bits (the largest threshold is 57341), and the next state is a byte offset, so that
// the step from one state to the next is a single load.
struct alignas(64) AdpcmState {
  uint16_t threshold[8];  // [0] unused
  uint16_t change[8];
  uint16_t next[8];  // byte offset of the next state in kAdpcmStates
};
struct AdpcmStates {
  AdpcmState state[89];
  constexpr AdpcmStates() : state() {
    for (int index = 0; index < 89; ++index) {
      for (int magnitude = 0; magnitude < 8; ++magnitude) {
        state[index].threshold[magnitude] = static_cast<uint16_t>(kAdpcm.threshold[index][magnitude]);
        state[index].change[magnitude] = static_cast<uint16_t>(kAdpcm.change[index][magnitude]);
        state[index].next[magnitude] = static_cast<uint16_t>(kAdpcm.next[index][magnitude] * sizeof(AdpcmState));
      }
    }
  }
};
constexpr AdpcmStates kAdpcmStates;

// One sample through the encoder: its code, the state and value moved on. The loop is
// one long chain of dependent steps, and each step off it counts: the sign is a mask (a
// branch on it mispredicts on half of noise), each side is clamped only where it can
// overflow, and on x86 the side is picked by one conditional move, which GCC turns back
// into a branch when written in C++.
inline int EncodeAdpcm(const AdpcmState *&state, int &value, int sample) {
  const int d = sample - value;
  const int negative = d >> 31;
  const int diff = d < 0 ? -d : d;
  const uint16_t *t = state->threshold;
  // Pointer-sized, so that no sign extension sits between the count and the loads it indexes.
  const size_t magnitude = (size_t{diff >= t[1]} + size_t{diff >= t[2]}) + (size_t{diff >= t[3]} + size_t{diff >= t[4]}) +
                           (size_t{diff >= t[5]} + size_t{diff >= t[6]} + size_t{diff >= t[7]});
  const int change = state->change[magnitude];
  int up = value + change, down = value - change;
  up = up > 32767 ? 32767 : up;
  down = down < -32768 ? -32768 : down;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("test %2, %2\n\tcmovs %1, %0" : "+r"(up) : "r"(down), "r"(d) : "cc");
  value = up;
#else
  value = (down & negative) | (up & ~negative);
#endif
  state = reinterpret_cast<const AdpcmState *>(reinterpret_cast<const unsigned char *>(kAdpcmStates.state) +
                                               state->next[magnitude]);
  return static_cast<int>(magnitude) | (negative & 8);
}

inline int Clamp16(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// The state argument: None (zero, index 0) or a tuple (predicted value, step index).
bool ParseAdpcmState(PyObject *state, const char *format, int *predicted, int *index) {
  if (state == Py_None) {
    *predicted = 0;
    *index = 0;
    return true;
  }
  if (!PyTuple_Check(state)) {
    PyErr_SetString(PyExc_TypeError, "state must be a tuple or None");
    return false;
  }
  if (!PyArg_ParseTuple(state, format, predicted, index)) return false;
  if (*predicted >= 0x8000 || *predicted < -0x8000 || static_cast<unsigned>(*index) >= 89u) {
    PyErr_SetString(PyExc_ValueError, "bad state");
    return false;
  }
  return true;
}

PyObject *Lin2adpcmFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("lin2adpcm", args, nargs, 3, &fragment, &width)) return nullptr;
  if (!CheckFrames(module, fragment.view.len, width)) return nullptr;
  int predicted, index;
  if (!ParseAdpcmState(args[2], "ii;lin2adpcm(): illegal state argument", &predicted, &index)) return nullptr;
  unsigned char *out;
  PyObject *codes = NewBytes(fragment.view.len / (width * 2), &out);
  if (codes == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len / width;
  ByWidth(width, [p, n, out, &predicted, &index](auto w) {
    constexpr int W = decltype(w)::value;
    int value = predicted;
    const AdpcmState *state = kAdpcmStates.state + index;
    Py_ssize_t i = 0;
    for (; i + 1 < n; i += 2) {
      const int high = EncodeAdpcm(state, value, Get32<W>(p + i * W) >> 16);
      const int low = EncodeAdpcm(state, value, Get32<W>(p + (i + 1) * W) >> 16);
      out[i >> 1] = static_cast<unsigned char>(high << 4 | low);
    }
    // An odd count's last code goes nowhere (the codes are whole bytes) but moves the state.
    if (i < n) EncodeAdpcm(state, value, Get32<W>(p + i * W) >> 16);
    predicted = value;
    index = static_cast<int>(state - kAdpcmStates.state);
    return 0;
  });
  PyObject *result = Py_BuildValue("(N(ii))", codes, predicted, index);
  return result;
}

PyObject *Adpcm2linFunction(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  Buffer fragment;
  int width;
  if (!FragmentAndWidth("adpcm2lin", args, nargs, 3, &fragment, &width)) return nullptr;
  if (!CheckWidth(module, width)) return nullptr;
  int predicted, index;
  if (!ParseAdpcmState(args[2], "ii;adpcm2lin(): illegal state argument", &predicted, &index)) return nullptr;
  if (fragment.view.len > (PY_SSIZE_T_MAX / 2) / width) return NoMemoryForOutput();
  unsigned char *out;
  PyObject *samples = NewBytes(fragment.view.len * width * 2, &out);
  if (samples == nullptr) return nullptr;
  const auto *p = static_cast<const unsigned char *>(fragment.view.buf);
  const Py_ssize_t n = fragment.view.len;
  ByWidth(width, [p, n, out, &predicted, &index](auto w) {
    constexpr int W = decltype(w)::value;
    int value = predicted, at = index;
    for (Py_ssize_t i = 0; i < n; ++i) {
      const unsigned byte = p[i];
      for (int half = 0; half < 2; ++half) {
        const int code = static_cast<int>(half == 0 ? byte >> 4 : byte & 0xF);
        const int change = kAdpcm.change[at][code & 7];
        const int negative = -(code >> 3);
        value = Clamp16(value + ((change ^ negative) - negative));
        at = kAdpcm.next[at][code];
        Put32<W>(out + (2 * i + half) * W, static_cast<int32_t>(static_cast<uint32_t>(value) << 16));
      }
    }
    predicted = value;
    index = at;
    return 0;
  });
  return Py_BuildValue("(N(ii))", samples, predicted, index);
}

#define G711_AUDIOOP(name, function, doc) \
  {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function)), METH_FASTCALL, doc}

PyMethodDef kFunctions[] = {
    G711_AUDIOOP("add", AddFunction, "add(fragment1, fragment2, width, /)\n--\n\n"
                                     "The sum of two fragments, sample by sample, saturating at the width's bounds."),
    G711_AUDIOOP("adpcm2lin", Adpcm2linFunction, "adpcm2lin(fragment, width, state, /)\n--\n\n"
                                                 "IMA ADPCM codes to samples: (samples, (predicted, index))."),
    G711_AUDIOOP("avg", AvgFunction, "avg(fragment, width, /)\n--\n\nThe average of the samples, rounded down."),
    G711_AUDIOOP("avgpp", AvgppFunction, "avgpp(fragment, width, /)\n--\n\nThe average peak-to-peak value."),
    G711_AUDIOOP("bias", BiasFunction, "bias(fragment, width, bias, /)\n--\n\n"
                                       "bias added to every sample, wrapping around within the width."),
    G711_AUDIOOP("byteswap", ByteswapFunction, "byteswap(fragment, width, /)\n--\n\n"
                                               "Each sample's bytes in the other order."),
    G711_AUDIOOP("cross", CrossFunction, "cross(fragment, width, /)\n--\n\nThe number of zero crossings."),
    G711_AUDIOOP("findfactor", FindfactorFunction, "findfactor(fragment, reference, /)\n--\n\n"
                                                   "F such that rms(add(fragment, mul(reference, -F))) is least "
                                                   "(16-bit samples)."),
    G711_AUDIOOP("findfit", FindfitFunction, "findfit(fragment, reference, /)\n--\n\n"
                                             "(offset, factor): where reference best matches a part of fragment "
                                             "(16-bit samples)."),
    G711_AUDIOOP("findmax", FindmaxFunction, "findmax(fragment, length, /)\n--\n\n"
                                             "The offset of the length-sample slice with the most energy "
                                             "(16-bit samples)."),
    G711_AUDIOOP("getsample", GetsampleFunction, "getsample(fragment, width, index, /)\n--\n\n"
                                                 "The value of sample index."),
    G711_AUDIOOP("lin2adpcm", Lin2adpcmFunction, "lin2adpcm(fragment, width, state, /)\n--\n\n"
                                                 "Samples to IMA ADPCM codes: (codes, (predicted, index))."),
    G711_AUDIOOP("lin2lin", Lin2linFunction, "lin2lin(fragment, width, newwidth, /)\n--\n\n"
                                             "Samples converted between widths of 1, 2, 3 and 4 bytes."),
    G711_AUDIOOP("max", MaxFunction, "max(fragment, width, /)\n--\n\nThe largest absolute value of the samples."),
    G711_AUDIOOP("maxpp", MaxppFunction, "maxpp(fragment, width, /)\n--\n\nThe largest peak-to-peak value."),
    G711_AUDIOOP("minmax", MinmaxFunction, "minmax(fragment, width, /)\n--\n\n"
                                           "(smallest, largest) of the samples."),
    G711_AUDIOOP("mul", MulFunction, "mul(fragment, width, factor, /)\n--\n\n"
                                     "Every sample multiplied by factor, saturating at the width's bounds."),
    G711_AUDIOOP("reverse", ReverseFunction, "reverse(fragment, width, /)\n--\n\nThe samples in reverse order."),
    G711_AUDIOOP("rms", RmsFunction, "rms(fragment, width, /)\n--\n\nThe root mean square of the samples."),
    G711_AUDIOOP("tomono", TomonoFunction, "tomono(fragment, width, lfactor, rfactor, /)\n--\n\n"
                                           "A stereo fragment to mono: left * lfactor + right * rfactor."),
    G711_AUDIOOP("tostereo", TostereoFunction, "tostereo(fragment, width, lfactor, rfactor, /)\n--\n\n"
                                               "A mono fragment to stereo: each sample times lfactor and rfactor."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int AddAudioopFunctions(PyObject *module) {
  PyObject *name = PyUnicode_FromString("g711.audioop");
  if (name == nullptr) return -1;
  PyObject *functions = PyDict_New();
  int status = functions == nullptr ? -1 : 0;
  for (PyMethodDef *def = kFunctions; status == 0 && def->ml_name != nullptr; ++def) {
    PyObject *function = PyCFunction_NewEx(def, module, name);
    status = function == nullptr ? -1 : PyDict_SetItemString(functions, def->ml_name, function);
    Py_XDECREF(function);
  }
  if (status == 0) status = PyModule_AddObjectRef(module, "_audioop", functions);
  Py_XDECREF(functions);
  Py_DECREF(name);
  return status;
}
