// The g711 module: the library's codec and file conversions for Python, written against
// the stable ABI of 3.11 so that one build serves every later version.
//
// The functions that share audioop's names take their arguments, check them and fail the
// way audioop did (the same exception types, messages and order of checks), so that code
// ported by a rename behaves as before.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "KestromAudioG711EVC.h"
#include "_audioop.h"
#include "_samples.h"
#include "codec/g711_names.h"
#include "fileconv/file_convert.h"

// Declared in _audioop.h: both files' functions convert their int arguments alike.
bool AsInt(PyObject *object, int *value) {
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(object, &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || v > INT_MAX || v < INT_MIN) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return false;
  }
  *value = static_cast<int>(v);
  return true;
}

namespace {

// numpy, looked up on the first call that returns an array; absent is fine.
enum class Numpy { kUnknown, kPresent, kAbsent };

// Everything the module keeps, per module object: each import (a subinterpreter's, or a
// new one after the old module left sys.modules) has its own, so that one never sees
// another's error class or numpy.
struct ModuleState {
  PyObject *error;  // g711.error, a ValueError
  Numpy numpy;
  PyObject *numpy_empty;
  PyObject *dtype_int16;
  PyObject *dtype_uint8;
};

// The functions are the module's, so self is the module object.
ModuleState *StateOf(PyObject *module) { return static_cast<ModuleState *>(PyModule_GetState(module)); }

// Samples converted per pass through a stack buffer, for widths other than 2.
constexpr Py_ssize_t kChunk = 2048;
// Drop-in calls on at least this many samples run without the GIL; below it the switch
// costs more than it gives.
constexpr Py_ssize_t kReleaseGilSamples = 16384;

// A Py_buffer that is released on every path.
struct Buffer {
  Py_buffer view{};
  bool held = false;
  ~Buffer() {
    if (held) PyBuffer_Release(&view);
  }
  bool Get(PyObject *object, int flags) {
    if (PyObject_GetBuffer(object, &view, flags) != 0) return false;
    held = true;
    return true;
  }
};


// audioop's fragment argument: any contiguous buffer.
bool GetFragment(PyObject *object, const char *function, Buffer *buffer) {
  if (!buffer->Get(object, PyBUF_SIMPLE)) return false;
  if (!PyBuffer_IsContiguous(&buffer->view, 'C')) {
    PyObject *name = PyType_GetName(Py_TYPE(object));
    PyErr_Format(PyExc_TypeError, "%s() argument 1 must be contiguous buffer, not %S", function, name);
    Py_XDECREF(name);
    return false;
  }
  return true;
}

bool CheckPositional(const char *function, Py_ssize_t nargs, Py_ssize_t low, Py_ssize_t high) {
  if (nargs < low) {
    PyErr_Format(PyExc_TypeError, "%s expected %s%zd argument%s, got %zd", function,
                 low == high ? "" : "at least ", low, low == 1 ? "" : "s", nargs);
    return false;
  }
  if (nargs > high) {
    PyErr_Format(PyExc_TypeError, "%s expected %s%zd argument%s, got %zd", function,
                 low == high ? "" : "at most ", high, high == 1 ? "" : "s", nargs);
    return false;
  }
  return true;
}

bool CheckWidth(const ModuleState *state, int width) {
  if (width < 1 || width > 4) {
    PyErr_SetString(state->error, "Size should be 1, 2, 3 or 4");
    return false;
  }
  return true;
}

// The rules keyword's value as the C API's G711_RULES_*.
bool ParseRules(PyObject *value, int *rules) {
  if (!PyUnicode_Check(value)) {
    PyObject *name = PyType_GetName(Py_TYPE(value));
    PyErr_Format(PyExc_TypeError, "rules must be a str, not %S", name);
    Py_XDECREF(name);
    return false;
  }
  for (const RulesName &r : kRulesNames) {
    if (PyUnicode_CompareWithASCIIString(value, r.name) == 0) {
      *rules = r.rules;
      return true;
    }
  }
  PyErr_Format(PyExc_ValueError, "rules must be %s, not %R", RulesNamesList("'").c_str(), value);
  return false;
}

// Keyword arguments of a METH_FASTCALL | METH_KEYWORDS call: each name must be one of
// names; its value lands in the matching slot of values (which the caller may have
// filled from positional arguments already).
bool ParseKeywords(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                   const char *const *names, PyObject **values, int count) {
  if (kwnames == nullptr) return true;
  const Py_ssize_t n = PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject *key = PyTuple_GetItem(kwnames, k);
    int slot = -1;
    for (int i = 0; i < count; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
    }
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, key);
      return false;
    }
    if (values[slot] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, names[slot]);
      return false;
    }
    values[slot] = args[nargs + k];
  }
  return true;
}

int EncodeSamples(Law law, const int16_t *samples, size_t count, uint8_t *codes, int rules) {
  return law == Law::kALaw ? G711ALawEncode(samples, count, codes, rules)
                           : G711MuLawEncode(samples, count, codes, rules);
}

int DecodeCodes(Law law, const uint8_t *codes, size_t count, int16_t *samples) {
  return law == Law::kALaw ? G711ALawDecode(codes, count, samples) : G711MuLawDecode(codes, count, samples);
}

// Encodes count frames of width bytes; only the top 16 bits of a sample reach the codec,
// which is all that audioop's arithmetic looks at. The codec takes int16_t pointers, so
// samples at an odd address (a view at an odd offset) are copied through the stack in
// pieces, as other widths are; so are the decoder's for an odd out.
void EncodeFragment(Law law, const unsigned char *in, Py_ssize_t count, int width, uint8_t *codes, int rules) {
  if (width == 2 && reinterpret_cast<uintptr_t>(in) % alignof(int16_t) == 0) {
    EncodeSamples(law, reinterpret_cast<const int16_t *>(in), static_cast<size_t>(count), codes, rules);
    return;
  }
  int16_t samples[kChunk];
  for (Py_ssize_t done = 0; done < count; done += kChunk) {
    const Py_ssize_t n = count - done < kChunk ? count - done : kChunk;
    const unsigned char *p = in + done * width;
    ByWidth(width, [p, n, &samples](auto w) {
      constexpr int kWidth = decltype(w)::value;
      for (Py_ssize_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(Get32<kWidth>(p + i * kWidth) >> 16);
      return 0;
    });
    EncodeSamples(law, samples, static_cast<size_t>(n), codes + done, rules);
  }
}

void DecodeFragment(Law law, const uint8_t *codes, Py_ssize_t count, int width, unsigned char *out) {
  if (width == 2 && reinterpret_cast<uintptr_t>(out) % alignof(int16_t) == 0) {
    DecodeCodes(law, codes, static_cast<size_t>(count), reinterpret_cast<int16_t *>(out));
    return;
  }
  int16_t samples[kChunk];
  for (Py_ssize_t done = 0; done < count; done += kChunk) {
    const Py_ssize_t n = count - done < kChunk ? count - done : kChunk;
    DecodeCodes(law, codes + done, static_cast<size_t>(n), samples);
    unsigned char *p = out + done * width;
    ByWidth(width, [p, n, &samples](auto w) {
      constexpr int kWidth = decltype(w)::value;
      for (Py_ssize_t i = 0; i < n; ++i) Put32<kWidth>(p + i * kWidth, static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << 16));
      return 0;
    });
  }
}

// lin2alaw / lin2ulaw. Two positional arguments and no keywords is the fast path.
PyObject *LinearToLaw(const ModuleState *state, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const char *function, Law law) {
  int rules = G711_RULES_AUDIOOP;
  if (kwnames != nullptr) {
    static const char *const kNames[] = {"rules"};
    PyObject *rules_value = nullptr;
    if (!ParseKeywords(function, args, nargs, kwnames, kNames, &rules_value, 1)) return nullptr;
    if (rules_value != nullptr && !ParseRules(rules_value, &rules)) return nullptr;
  }
  if (!CheckPositional(function, nargs, 2, 2)) return nullptr;
  Buffer fragment;
  if (!GetFragment(args[0], function, &fragment)) return nullptr;
  int width;
  if (!AsInt(args[1], &width) || !CheckWidth(state, width)) return nullptr;
  const Py_ssize_t len = fragment.view.len;
  if (len % width != 0) {
    PyErr_SetString(state->error, "not a whole number of frames");
    return nullptr;
  }
  const Py_ssize_t count = len / width;
  PyObject *result = PyBytes_FromStringAndSize(nullptr, count);
  if (result == nullptr) return nullptr;
  auto *codes = reinterpret_cast<uint8_t *>(PyBytes_AsString(result));
  const auto *in = static_cast<const unsigned char *>(fragment.view.buf);
  if (count >= kReleaseGilSamples) {
    Py_BEGIN_ALLOW_THREADS EncodeFragment(law, in, count, width, codes, rules);
    Py_END_ALLOW_THREADS
  } else {
    EncodeFragment(law, in, count, width, codes, rules);
  }
  return result;
}

PyObject *LawToLinear(const ModuleState *state, PyObject *const *args, Py_ssize_t nargs, const char *function, Law law) {
  if (!CheckPositional(function, nargs, 2, 2)) return nullptr;
  Buffer fragment;
  if (!GetFragment(args[0], function, &fragment)) return nullptr;
  int width;
  if (!AsInt(args[1], &width) || !CheckWidth(state, width)) return nullptr;
  const Py_ssize_t count = fragment.view.len;
  if (count > PY_SSIZE_T_MAX / width) {
    PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
    return nullptr;
  }
  PyObject *result = PyBytes_FromStringAndSize(nullptr, count * width);
  if (result == nullptr) return nullptr;
  auto *out = reinterpret_cast<unsigned char *>(PyBytes_AsString(result));
  const auto *codes = static_cast<const uint8_t *>(fragment.view.buf);
  if (count >= kReleaseGilSamples) {
    Py_BEGIN_ALLOW_THREADS DecodeFragment(law, codes, count, width, out);
    Py_END_ALLOW_THREADS
  } else {
    DecodeFragment(law, codes, count, width, out);
  }
  return result;
}

PyObject *Lin2Alaw(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return LinearToLaw(StateOf(module), args, nargs, kwnames, "lin2alaw", Law::kALaw);
}
PyObject *Lin2Ulaw(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return LinearToLaw(StateOf(module), args, nargs, kwnames, "lin2ulaw", Law::kMuLaw);
}
PyObject *Alaw2Lin(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  return LawToLinear(StateOf(module), args, nargs, "alaw2lin", Law::kALaw);
}
PyObject *Ulaw2Lin(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  return LawToLinear(StateOf(module), args, nargs, "ulaw2lin", Law::kMuLaw);
}

// G.711's tables between the laws, on any buffer of codes; bytes back.
PyObject *Transcode(PyObject *argument, const char *function, int (*convert)(const uint8_t *, size_t, uint8_t *)) {
  Buffer fragment;
  if (!GetFragment(argument, function, &fragment)) return nullptr;
  const Py_ssize_t count = fragment.view.len;
  PyObject *result = PyBytes_FromStringAndSize(nullptr, count);
  if (result == nullptr) return nullptr;
  auto *out = reinterpret_cast<uint8_t *>(PyBytes_AsString(result));
  const auto *in = static_cast<const uint8_t *>(fragment.view.buf);
  if (count >= kReleaseGilSamples) {
    Py_BEGIN_ALLOW_THREADS convert(in, static_cast<size_t>(count), out);
    Py_END_ALLOW_THREADS
  } else {
    convert(in, static_cast<size_t>(count), out);
  }
  return result;
}

PyObject *Alaw2Ulaw(PyObject *, PyObject *fragment) { return Transcode(fragment, "alaw2ulaw", G711ALawToMuLaw); }
PyObject *Ulaw2Alaw(PyObject *, PyObject *fragment) { return Transcode(fragment, "ulaw2alaw", G711MuLawToALaw); }

// ratecv's loop, for one sample width: linear interpolation between the last two input
// frames, audioop's double arithmetic step for step so that the samples match.
template <int kWidth>
unsigned char *RateConvert(const unsigned char *in, Py_ssize_t frames, int nchannels, int inrate, int outrate,
                           int weight_a, int weight_b, long long *d_io, int *prev, int *cur, unsigned char *out) {
  long long d = *d_io;
  for (;;) {
    while (d < 0) {
      if (frames == 0) {
        *d_io = d;
        return out;
      }
      for (int c = 0; c < nchannels; ++c) {
        prev[c] = cur[c];
        const int sample = Get32<kWidth>(in);
        in += kWidth;
        // weightB 0 reduces to weightA 1, where the filter gives the sample itself.
        cur[c] = weight_b == 0 ? sample
                               : static_cast<int>((static_cast<double>(weight_a) * static_cast<double>(sample) +
                                                   static_cast<double>(weight_b) * static_cast<double>(prev[c])) /
                                                  (static_cast<double>(weight_a) + static_cast<double>(weight_b)));
      }
      --frames;
      d += outrate;
    }
    while (d >= 0) {
      for (int c = 0; c < nchannels; ++c) {
        const int value = static_cast<int>((static_cast<double>(prev[c]) * static_cast<double>(d) +
                                            static_cast<double>(cur[c]) * static_cast<double>(outrate - d)) /
                                           static_cast<double>(outrate));
        Put32<kWidth>(out, value);
        out += kWidth;
      }
      d -= inrate;
    }
  }
}

// The frames ratecv puts out: every input frame adds outrate to d and every output frame
// takes inrate off; output stops at the first negative d after the last input frame. So
// floor((d_start + frames * outrate) / inrate) + 1 frames when that sum is not negative,
// else none. The product needs more than 64 bits, so it is split at a multiple of inrate:
// frames = a * inrate + b gives a * outrate + floor((b * outrate + d_start) / inrate),
// where the second product fits. The caller has checked that a * outrate is at most
// limit. false when the count is more than limit.
bool OutputFrames(long long d_start, long long frames, int inrate, int outrate, long long limit,
                  long long *count) {
  const long long a = frames / inrate;
  const long long b = frames % inrate;
  const long long r = b * outrate + d_start;
  const long long floor_r = r / inrate - (r % inrate < 0 ? 1 : 0);
  const long long whole = a * outrate;
  // The sum's floor, whole + floor_r, compared with limit without overflowing.
  if (floor_r >= 0 ? whole >= limit - floor_r : whole + floor_r >= limit) return false;
  const long long f = whole + floor_r;
  *count = f >= 0 ? f + 1 : 0;
  return true;
}

PyObject *Ratecv(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
  const ModuleState *module_state = StateOf(module);
  if (!CheckPositional("ratecv", nargs, 6, 8)) return nullptr;
  Buffer fragment;
  if (!GetFragment(args[0], "ratecv", &fragment)) return nullptr;
  int width, nchannels, inrate, outrate, weight_a = 1, weight_b = 0;
  if (!AsInt(args[1], &width) || !AsInt(args[2], &nchannels) || !AsInt(args[3], &inrate) ||
      !AsInt(args[4], &outrate)) {
    return nullptr;
  }
  PyObject *state = args[5];
  if (nargs > 6 && !AsInt(args[6], &weight_a)) return nullptr;
  if (nargs > 7 && !AsInt(args[7], &weight_b)) return nullptr;

  if (!CheckWidth(module_state, width)) return nullptr;
  if (nchannels < 1) {
    PyErr_SetString(module_state->error, "# of channels should be >= 1");
    return nullptr;
  }
  if (width > INT_MAX / nchannels) {
    PyErr_SetString(PyExc_OverflowError, "width * nchannels too big for a C int");
    return nullptr;
  }
  const int bytes_per_frame = width * nchannels;
  if (weight_a < 1 || weight_b < 0) {
    PyErr_SetString(module_state->error, "weightA should be >= 1, weightB should be >= 0");
    return nullptr;
  }
  if (fragment.view.len % bytes_per_frame != 0) {
    PyErr_SetString(module_state->error, "not a whole number of frames");
    return nullptr;
  }
  if (inrate <= 0 || outrate <= 0) {
    PyErr_SetString(module_state->error, "sampling rate not > 0");
    return nullptr;
  }
  int g = std::gcd(inrate, outrate);
  inrate /= g;
  outrate /= g;
  g = std::gcd(weight_a, weight_b);
  weight_a /= g;
  weight_b /= g;

  // Mono and stereo keep their history on the stack.
  int small[2][8];
  int *prev = small[0], *cur = small[1];
  int *heap = nullptr;
  if (nchannels > 8) {
    heap = static_cast<int *>(PyMem_Malloc(sizeof(int) * 2 * static_cast<size_t>(nchannels)));
    if (heap == nullptr) return PyErr_NoMemory();
    prev = heap;
    cur = heap + nchannels;
  }
  struct Free {
    int *p;
    ~Free() { PyMem_Free(p); }
  } free_heap{heap};

  const Py_ssize_t frames = fragment.view.len / bytes_per_frame;
  int d_start;
  if (state == Py_None) {
    d_start = -outrate;
    for (int c = 0; c < nchannels; ++c) prev[c] = cur[c] = 0;
  } else {
    if (!PyTuple_Check(state)) {
      PyErr_SetString(PyExc_TypeError, "state must be a tuple or None");
      return nullptr;
    }
    PyObject *samples;
    if (!PyArg_ParseTuple(state, "iO!;ratecv(): illegal state argument", &d_start, &PyTuple_Type, &samples)) {
      return nullptr;
    }
    if (PyTuple_Size(samples) != nchannels) {
      PyErr_SetString(module_state->error, "illegal state argument");
      return nullptr;
    }
    for (int c = 0; c < nchannels; ++c) {
      PyObject *pair = PyTuple_GetItem(samples, c);
      if (!PyTuple_Check(pair)) {
        PyErr_SetString(PyExc_TypeError, "ratecv(): illegal state argument");
        return nullptr;
      }
      if (!PyArg_ParseTuple(pair, "ii;ratecv(): illegal state argument", &prev[c], &cur[c])) return nullptr;
    }
  }

  // audioop refused a fragment whose output bound, ceil(frames / inrate) * outrate
  // frames, does not fit; the exact count below is what is allocated.
  if (frames > 0) {
    const Py_ssize_t q = 1 + (frames - 1) / inrate;
    if (outrate > PY_SSIZE_T_MAX / q / bytes_per_frame) {
      PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
      return nullptr;
    }
  }
  long long out_frames;
  if (!OutputFrames(d_start, frames, inrate, outrate, PY_SSIZE_T_MAX / bytes_per_frame, &out_frames)) {
    PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
    return nullptr;
  }
  PyObject *converted = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(out_frames) * bytes_per_frame);
  if (converted == nullptr) {
    // audioop's words for an output it could not allocate (its other functions say none).
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
      PyErr_SetString(PyExc_MemoryError, "not enough memory for output buffer");
    }
    return nullptr;
  }
  auto *out = reinterpret_cast<unsigned char *>(PyBytes_AsString(converted));
  const auto *in = static_cast<const unsigned char *>(fragment.view.buf);
  long long d = d_start;
  switch (width) {
    case 1:
      RateConvert<1>(in, frames, nchannels, inrate, outrate, weight_a, weight_b, &d, prev, cur, out);
      break;
    case 2:
      RateConvert<2>(in, frames, nchannels, inrate, outrate, weight_a, weight_b, &d, prev, cur, out);
      break;
    case 3:
      RateConvert<3>(in, frames, nchannels, inrate, outrate, weight_a, weight_b, &d, prev, cur, out);
      break;
    default:
      RateConvert<4>(in, frames, nchannels, inrate, outrate, weight_a, weight_b, &d, prev, cur, out);
      break;
  }

  PyObject *samples = PyTuple_New(nchannels);
  if (samples == nullptr) {
    Py_DECREF(converted);
    return nullptr;
  }
  for (int c = 0; c < nchannels; ++c) {
    PyObject *pair = Py_BuildValue("(ii)", prev[c], cur[c]);
    if (pair == nullptr) {
      Py_DECREF(samples);
      Py_DECREF(converted);
      return nullptr;
    }
    PyTuple_SetItem(samples, c, pair);
  }
  PyObject *result = Py_BuildValue("(N(LN))", converted, d, samples);
  return result;
}

// ---- numpy-friendly calls ----

bool LoadNumpy(ModuleState *state) {
  if (state->numpy != Numpy::kUnknown) return state->numpy == Numpy::kPresent;
  PyObject *numpy = PyImport_ImportModule("numpy");
  if (numpy == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return false;
    PyErr_Clear();
    state->numpy = Numpy::kAbsent;
    return false;
  }
  PyObject *empty = PyObject_GetAttrString(numpy, "empty");
  PyObject *dtype = empty != nullptr ? PyObject_GetAttrString(numpy, "dtype") : nullptr;
  Py_DECREF(numpy);
  PyObject *int16 = dtype != nullptr ? PyObject_CallFunction(dtype, "s", "int16") : nullptr;
  PyObject *uint8 = int16 != nullptr ? PyObject_CallFunction(dtype, "s", "uint8") : nullptr;
  Py_XDECREF(dtype);
  if (empty == nullptr || uint8 == nullptr) {
    // Looked up again by the next call.
    Py_XDECREF(empty);
    Py_XDECREF(int16);
    return false;
  }
  state->numpy_empty = empty;
  state->dtype_int16 = int16;
  state->dtype_uint8 = uint8;
  state->numpy = Numpy::kPresent;
  return true;
}

// A buffer's format names the item type we need: 'h' (int16) or 'B' (uint8), native or
// explicitly little-endian on a little-endian machine.
bool FormatIs(const Py_buffer &view, char code, Py_ssize_t itemsize) {
  if (view.itemsize != itemsize) return false;
  const char *f = view.format == nullptr ? "B" : view.format;
  if (*f == '@' || *f == '=' || (PY_LITTLE_ENDIAN && *f == '<') || (!PY_LITTLE_ENDIAN && *f == '>') ||
      (*f == '<' && itemsize == 1) || (*f == '>' && itemsize == 1)) {
    ++f;
  }
  return f[0] == code && f[1] == '\0';
}

Py_ssize_t ItemCount(const Py_buffer &view) { return view.itemsize > 0 ? view.len / view.itemsize : 0; }

// The item types of the array calls.
struct ItemType {
  char code;  // the buffer format
  Py_ssize_t size;
  const char *name;  // numpy's
};
constexpr ItemType kInt16{'h', 2, "int16"};
constexpr ItemType kUInt8{'B', 1, "uint8"};

// An array call's buffer (what names it): of the item type the call takes, C-contiguous.
bool CheckArrayView(const Py_buffer &view, const char *what, const ItemType &type) {
  if (!FormatIs(view, type.code, type.size)) {
    PyErr_Format(PyExc_TypeError, "%s must be a buffer of %s (format '%c'), not format '%s' of item size %zd",
                 what, type.name, type.code, view.format == nullptr ? "B" : view.format, view.itemsize);
    return false;
  }
  if (!PyBuffer_IsContiguous(&view, 'C')) {
    PyErr_Format(PyExc_ValueError, "%s must be C-contiguous", what);
    return false;
  }
  return true;
}

bool GetArrayInput(PyObject *object, const char *what, const ItemType &type, Buffer *buffer) {
  return buffer->Get(object, PyBUF_STRIDES | PyBUF_FORMAT) && CheckArrayView(buffer->view, what, type);
}

// out: writable, and with room for count items.
bool GetArrayOutput(PyObject *object, const ItemType &type, Py_ssize_t count, Buffer *buffer) {
  // Asked for without PyBUF_WRITABLE and checked here: exporters refuse a writable view
  // of a read-only object each in their own way (BufferError for bytes, ValueError for a
  // numpy array), and Python's own buffer APIs say TypeError.
  if (!buffer->Get(object, PyBUF_STRIDES | PyBUF_FORMAT)) return false;
  if (buffer->view.readonly) {
    PyErr_SetString(PyExc_TypeError, "out must be a writable buffer");
    return false;
  }
  if (!CheckArrayView(buffer->view, "out", type)) return false;
  if (ItemCount(buffer->view) < count) {
    PyErr_Format(PyExc_ValueError, "out holds %zd items, too few for %zd", ItemCount(buffer->view), count);
    return false;
  }
  return true;
}

bool Overlap(const Py_buffer &a, const Py_buffer &b) {
  const auto *a0 = static_cast<const char *>(a.buf);
  const auto *b0 = static_cast<const char *>(b.buf);
  return a.len > 0 && b.len > 0 && a0 < b0 + b.len && b0 < a0 + a.len;
}

// A new array of the input's shape (a numpy array, or a bytearray without numpy).
PyObject *NewArray(ModuleState *state, const Py_buffer &input, Py_ssize_t itemsize, Buffer *buffer) {
  PyObject *array;
  if (LoadNumpy(state)) {
    PyObject *dtype = itemsize == 2 ? state->dtype_int16 : state->dtype_uint8;
    PyObject *shape = PyTuple_New(input.ndim);
    if (shape == nullptr) return nullptr;
    for (int i = 0; i < input.ndim; ++i) {
      PyObject *n = PyLong_FromSsize_t(input.shape[i]);
      if (n == nullptr) {
        Py_DECREF(shape);
        return nullptr;
      }
      PyTuple_SetItem(shape, i, n);
    }
    array = PyObject_CallFunctionObjArgs(state->numpy_empty, shape, dtype, nullptr);
    Py_DECREF(shape);
  } else {
    if (PyErr_Occurred()) return nullptr;
    array = PyByteArray_FromStringAndSize(nullptr, ItemCount(input) * itemsize);
  }
  if (array == nullptr) return nullptr;
  if (!buffer->Get(array, PyBUF_SIMPLE | PyBUF_WRITABLE)) {
    Py_DECREF(array);
    return nullptr;
  }
  return array;
}

// An array call's arguments: names[0] (required) and out (positional or by keyword),
// then keywords only.
bool ParseArrayArguments(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         const char *const *names, int count, PyObject **values) {
  if (nargs > 2) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most 2 positional arguments (%zd given)", function, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
  if (!ParseKeywords(function, args, nargs, kwnames, names, values, count)) return false;
  if (values[0] == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, names[0]);
    return false;
  }
  return true;
}

// The input (named what) and the output of an array call: out when given (checked to
// hold the input's count and not to overlap it), else a new array of the input's shape.
// Returns the result to give back, or nullptr.
PyObject *ArrayPair(ModuleState *state, PyObject *in_object, PyObject *out_object, const char *what, const ItemType &in,
                    const ItemType &out, Buffer *input, Buffer *output) {
  if (!GetArrayInput(in_object, what, in, input)) return nullptr;
  if (out_object == nullptr || out_object == Py_None) return NewArray(state, input->view, out.size, output);
  if (!GetArrayOutput(out_object, out, ItemCount(input->view), output)) return nullptr;
  if (Overlap(input->view, output->view)) {
    PyErr_Format(PyExc_ValueError, "out overlaps %s", what);
    return nullptr;
  }
  return Py_NewRef(out_object);
}

// encode_alaw / encode_ulaw (samples, out=None, *, rules="library").
PyObject *EncodeArray(ModuleState *state, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const char *function, Law law) {
  static const char *const kNames[] = {"samples", "out", "rules"};
  PyObject *values[3] = {nullptr, nullptr, nullptr};
  if (!ParseArrayArguments(function, args, nargs, kwnames, kNames, 3, values)) return nullptr;
  int rules = G711_RULES_LIBRARY;
  if (values[2] != nullptr && !ParseRules(values[2], &rules)) return nullptr;
  Buffer input, output;
  PyObject *result = ArrayPair(state, values[0], values[1], "samples", kInt16, kUInt8, &input, &output);
  if (result == nullptr) return nullptr;
  const auto *samples = static_cast<const unsigned char *>(input.view.buf);
  auto *codes = static_cast<uint8_t *>(output.view.buf);
  const Py_ssize_t count = ItemCount(input.view);
  Py_BEGIN_ALLOW_THREADS EncodeFragment(law, samples, count, 2, codes, rules);
  Py_END_ALLOW_THREADS
  return result;
}

// decode_alaw / decode_ulaw (codes, out=None).
PyObject *DecodeArray(ModuleState *state, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const char *function, Law law) {
  static const char *const kNames[] = {"codes", "out"};
  PyObject *values[2] = {nullptr, nullptr};
  if (!ParseArrayArguments(function, args, nargs, kwnames, kNames, 2, values)) return nullptr;
  Buffer input, output;
  PyObject *result = ArrayPair(state, values[0], values[1], "codes", kUInt8, kInt16, &input, &output);
  if (result == nullptr) return nullptr;
  const auto *codes = static_cast<const uint8_t *>(input.view.buf);
  auto *samples = static_cast<unsigned char *>(output.view.buf);
  const Py_ssize_t count = ItemCount(input.view);
  Py_BEGIN_ALLOW_THREADS DecodeFragment(law, codes, count, 2, samples);
  Py_END_ALLOW_THREADS
  return result;
}

// g711.Concealer: the library's packet-loss concealer on a stream of int16 samples. Its
// calls keep the GIL: they are short, and so two threads cannot use one concealer at once.
struct ConcealerObject {
  PyObject_HEAD
  G711Plc *plc;
};

ModuleState *ConcealerState(PyObject *self) { return StateOf(PyType_GetModule(Py_TYPE(self))); }

PyObject *ConcealerNew(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  if (PyTuple_Size(args) != 0 || (kwargs != nullptr && PyDict_Size(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "Concealer() takes no arguments");
    return nullptr;
  }
  auto *alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject *self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto *concealer = reinterpret_cast<ConcealerObject *>(self);
  concealer->plc = G711PlcCreate();
  if (concealer->plc == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return self;
}

void ConcealerDealloc(PyObject *self) {
  PyTypeObject *type = Py_TYPE(self);
  G711PlcDestroy(reinterpret_cast<ConcealerObject *>(self)->plc);
  auto *free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// The output of a concealer call: out when given (int16, C-contiguous, writable, with room
// for count samples; it may be the input itself, not part of it), else a new array of
// the input's shape, or one-dimensional of count samples without an input.
PyObject *ConcealerOutput(ModuleState *state, const Py_buffer *input, Py_ssize_t count, PyObject *out_object, Buffer *output) {
  if (out_object == nullptr || out_object == Py_None) {
    if (input != nullptr) return NewArray(state, *input, 2, output);
    Py_buffer shape_of{};
    Py_ssize_t shape[1] = {count};
    shape_of.ndim = 1;
    shape_of.shape = shape;
    shape_of.itemsize = 2;
    shape_of.len = count * 2;
    return NewArray(state, shape_of, 2, output);
  }
  if (!GetArrayOutput(out_object, kInt16, count, output)) return nullptr;
  if (input != nullptr && Overlap(*input, output->view) && input->buf != output->view.buf) {
    PyErr_SetString(PyExc_ValueError, "out overlaps samples without being them");
    return nullptr;
  }
  return Py_NewRef(out_object);
}

// receive(samples, out=None): the received samples in, as many out, delayed.
PyObject *ConcealerReceive(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static const char *const kNames[] = {"samples", "out"};
  PyObject *values[2] = {nullptr, nullptr};
  if (!ParseArrayArguments("receive", args, nargs, kwnames, kNames, 2, values)) return nullptr;
  Buffer input, output;
  if (!GetArrayInput(values[0], "samples", kInt16, &input)) return nullptr;
  const Py_ssize_t count = ItemCount(input.view);
  PyObject *result = ConcealerOutput(ConcealerState(self), &input.view, count, values[1], &output);
  if (result == nullptr) return nullptr;
  G711PlcReceive(reinterpret_cast<ConcealerObject *>(self)->plc, static_cast<const int16_t *>(input.view.buf),
                 static_cast<size_t>(count), static_cast<int16_t *>(output.view.buf));
  return result;
}

// conceal(count, out=None): count lost samples, and as many out.
PyObject *ConcealerConceal(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static const char *const kNames[] = {"count", "out"};
  PyObject *values[2] = {nullptr, nullptr};
  if (!ParseArrayArguments("conceal", args, nargs, kwnames, kNames, 2, values)) return nullptr;
  const Py_ssize_t count = PyNumber_AsSsize_t(values[0], PyExc_OverflowError);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  if (count < 0) {
    PyErr_SetString(PyExc_ValueError, "count must not be negative");
    return nullptr;
  }
  Buffer output;
  PyObject *result = ConcealerOutput(ConcealerState(self), nullptr, count, values[1], &output);
  if (result == nullptr) return nullptr;
  if (G711PlcConceal(reinterpret_cast<ConcealerObject *>(self)->plc, static_cast<size_t>(count),
                     static_cast<int16_t *>(output.view.buf)) != 0) {
    Py_DECREF(result);
    return PyErr_NoMemory();  // a count no buffer could hold: NewArray has failed before
  }
  return result;
}

// flush(out=None): the last G711_PLC_DELAY samples; the concealer is then as new.
PyObject *ConcealerFlush(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  static const char *const kNames[] = {"out"};
  PyObject *values[1] = {nullptr};
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "flush() takes at most 1 positional argument (%zd given)", nargs);
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
  if (!ParseKeywords("flush", args, nargs, kwnames, kNames, values, 1)) return nullptr;
  Buffer output;
  PyObject *result = ConcealerOutput(ConcealerState(self), nullptr, G711_PLC_DELAY, values[0], &output);
  if (result == nullptr) return nullptr;
  G711PlcFlush(reinterpret_cast<ConcealerObject *>(self)->plc, static_cast<int16_t *>(output.view.buf));
  return result;
}

PyMethodDef kConcealerMethods[] = {
    {"receive", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(ConcealerReceive)), METH_FASTCALL | METH_KEYWORDS,
     "receive($self, samples, out=None)\n--\n\n"
     "Received samples in (a C-contiguous int16 buffer), as many out, G711_PLC_DELAY (30)\n"
     "samples later: a numpy int16 array of the same shape (a bytearray without numpy), or\n"
     "written into out (which may be samples itself) and out returned."},
    {"conceal", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(ConcealerConceal)), METH_FASTCALL | METH_KEYWORDS,
     "conceal($self, count, out=None)\n--\n\n"
     "count lost samples: as many out, the loss concealed. A 10 ms frame of 80 samples,\n"
     "counted from the stream's start, that lost any sample is concealed whole."},
    {"flush", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(ConcealerFlush)), METH_FASTCALL | METH_KEYWORDS,
     "flush($self, out=None)\n--\n\n"
     "The stream's end: its last 30 samples out. The concealer is then as new."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kConcealerSlots[] = {
    {Py_tp_doc, const_cast<char *>(
                    "Concealer()\n--\n\n"
                    "The library's packet-loss concealer on a stream of 8 kHz int16 samples, in packets\n"
                    "of any size: receive() the received ones, conceal() the lost ones, flush() at the end.\n"
                    "Output lags input by 30 samples; on packets of whole 80-sample frames it is the\n"
                    "library's frame calls' output, sample for sample.")},
    {Py_tp_new, reinterpret_cast<void *>(ConcealerNew)},
    {Py_tp_dealloc, reinterpret_cast<void *>(ConcealerDealloc)},
    {Py_tp_methods, kConcealerMethods},
    {0, nullptr},
};

PyType_Spec kConcealerSpec = {"g711.Concealer", sizeof(ConcealerObject), 0, Py_TPFLAGS_DEFAULT, kConcealerSlots};

PyObject *EncodeALaw(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return EncodeArray(StateOf(module), args, nargs, kwnames, "encode_alaw", Law::kALaw);
}
PyObject *EncodeULaw(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return EncodeArray(StateOf(module), args, nargs, kwnames, "encode_ulaw", Law::kMuLaw);
}
PyObject *DecodeALaw(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return DecodeArray(StateOf(module), args, nargs, kwnames, "decode_alaw", Law::kALaw);
}
PyObject *DecodeULaw(PyObject *module, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return DecodeArray(StateOf(module), args, nargs, kwnames, "decode_ulaw", Law::kMuLaw);
}

// ---- files ----

// A path argument (str, bytes or os.PathLike) as the file system's bytes (for open) and as
// the wide string the exports take.
struct PathArgument {
  PyObject *object = nullptr;  // what the caller passed, for the exception's filename
  PyObject *bytes = nullptr;
  wchar_t *wide = nullptr;
  ~PathArgument() {
    Py_XDECREF(bytes);
    if (wide != nullptr) PyMem_Free(wide);
  }
  bool Parse(PyObject *argument) {
    object = argument;
    if (!PyUnicode_FSConverter(argument, &bytes)) return false;
    PyObject *text = PyUnicode_DecodeFSDefault(PyBytes_AsString(bytes));
    if (text == nullptr) return false;
    wide = PyUnicode_AsWideCharString(text, nullptr);
    Py_DECREF(text);
    if (wide == nullptr) return false;
    // Bytes that are not UTF-8 come back as lone surrogates, which the exports refuse:
    // refused here, under this name, before anything is opened.
    for (const wchar_t *c = wide; *c != 0; ++c) {
      if (*c >= 0xD800 && *c <= 0xDFFF) {
        errno = EILSEQ;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, argument);
        return false;
      }
    }
    return true;
  }
};

// The module opens both files itself and hands the streams to the library's conversion
// loops (what the exports run once they have opened them), so that an open interrupted by
// a signal is retried the way Python's own I/O does, each failure names its file, and an
// output the call made is removed again when the call fails.

// The input's stream reads the descriptor directly. A read interrupted by a signal ends
// the conversion (the data read so far is the caller's no more): this read and every
// later one fail with EINTR, and the call raises once it is back.
struct InputStream {
  int fd;
  bool interrupted;
};

ssize_t ReadInput(void *cookie, char *buffer, size_t size) {
  auto *input = static_cast<InputStream *>(cookie);
  if (input->interrupted) {
    errno = EINTR;
    return -1;
  }
  const ssize_t n = ::read(input->fd, buffer, size);
  if (n < 0 && errno == EINTR) input->interrupted = true;
  return n;
}

int CloseInput(void *cookie) { return ::close(static_cast<InputStream *>(cookie)->fd); }

// After a system call failed with EINTR: the signal handlers' exception when one raised,
// else InterruptedError naming the file. Always returns false.
bool RaiseInterrupted(PyObject *filename) {
  if (PyErr_CheckSignals() == 0) {
    errno = EINTR;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
  }
  return false;
}

// Opens the input for reading, waiting for a FIFO's writer as long as it takes: an open
// interrupted by a signal whose handler returns is tried again (nothing has been read).
bool OpenInput(const PathArgument &src, int *fd_out) {
  const char *path = PyBytes_AsString(src.bytes);
  for (;;) {
    int fd, error = 0;
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
      error = errno;
    } else if (::fstat(fd, &st) != 0) {
      error = errno;
      ::close(fd);
    } else if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
      ::close(fd);
    }
    Py_END_ALLOW_THREADS
    if (error == 0) {
      *fd_out = fd;
      return true;
    }
    if (error != EINTR) {
      errno = error;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, src.object);
      return false;
    }
    if (PyErr_CheckSignals() != 0) return false;
  }
}

// Opens the output for writing as the exports do: created, or truncated unless it is the
// input itself (EINVAL, naming both). *created tells whether this call made the file.
bool OpenOutput(const PathArgument &dst, const PathArgument &src, int input_fd, int *fd_out, bool *created) {
  const char *path = PyBytes_AsString(dst.bytes);
  int fd = -1, error = 0;
  bool made = false;
  Py_BEGIN_ALLOW_THREADS
  // A file that vanishes between the two opens is made on the next round.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path, O_WRONLY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    if (error != ENOENT) break;
  }
  struct stat in_st, out_st;
  if (fd >= 0) {
    if (::fstat(fd, &out_st) != 0 || ::fstat(input_fd, &in_st) != 0) {
      error = errno;
    } else if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
      error = EINVAL;
    } else if (S_ISREG(out_st.st_mode) && ::ftruncate(fd, 0) != 0) {
      // Devices and pipes cannot be truncated and need not be.
      error = errno;
    }
    if (error != 0) {
      ::close(fd);
      if (made) ::unlink(path);
    }
  }
  Py_END_ALLOW_THREADS
  if (error == 0) {
    *fd_out = fd;
    *created = made;
    return true;
  }
  if (error == EINTR) return RaiseInterrupted(dst.object);
  errno = error;
  if (error == EINVAL) {
    PyErr_SetFromErrnoWithFilenameObjects(PyExc_OSError, dst.object, src.object);
  } else {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, dst.object);
  }
  return false;
}

PyObject *ConvertFile(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const char *function,
                      int (*convert)(std::FILE *, std::FILE *, bool)) {
  // Quiet unless asked: the choice travels with this call, so threads converting side by
  // side each get their own.
  static const char *const kNames[] = {"verbose"};
  PyObject *verbose_value = nullptr;
  if (!ParseKeywords(function, args, nargs, kwnames, kNames, &verbose_value, 1)) return nullptr;
  if (!CheckPositional(function, nargs, 2, 2)) return nullptr;
  bool verbose = false;
  if (verbose_value != nullptr) {
    const int truth = PyObject_IsTrue(verbose_value);
    if (truth < 0) return nullptr;
    verbose = truth != 0;
  }
  PathArgument src, dst;
  if (!src.Parse(args[0]) || !dst.Parse(args[1])) return nullptr;
  InputStream input{-1, false};
  if (!OpenInput(src, &input.fd)) return nullptr;
  int output_fd = -1;
  bool created = false;
  if (!OpenOutput(dst, src, input.fd, &output_fd, &created)) {
    ::close(input.fd);
    return nullptr;
  }
  // The library's progress lines go to the process's standard output: what Python has
  // buffered goes first, and theirs is out before the call returns.
  PyObject *out = verbose ? PySys_GetObject("stdout") : nullptr;
  if (out != nullptr && out != Py_None) {
    PyObject *r = PyObject_CallMethod(out, "flush", nullptr);
    if (r == nullptr) PyErr_Clear();
    Py_XDECREF(r);
  }
  int result = G711_FILE_FAILED, error = ENOMEM;
  bool input_failed = false;
  Py_BEGIN_ALLOW_THREADS
  const cookie_io_functions_t functions{ReadInput, nullptr, nullptr, CloseInput};
  std::FILE *in = ::fopencookie(&input, "rb", functions);
  std::FILE *out_file = in != nullptr ? ::fdopen(output_fd, "wb") : nullptr;
  if (in == nullptr || out_file == nullptr) {
    error = errno;
    if (in != nullptr) std::fclose(in);
    else ::close(input.fd);
    ::close(output_fd);
  } else {
    // Unbuffered, as the exports' streams: every batch is one system call.
    std::setvbuf(in, nullptr, _IONBF, 0);
    std::setvbuf(out_file, nullptr, _IONBF, 0);
    result = convert(in, out_file, verbose);
    error = result == G711_SUCCESS ? 0 : errno;
    input_failed = std::ferror(in) != 0;
    if (input_failed && result == G711_SUCCESS) {
      result = G711_FILE_FAILED;
      error = EIO;
    }
    std::fclose(in);
    if (std::fclose(out_file) != 0 && result == G711_SUCCESS) {
      result = G711_FILE_FAILED;
      error = errno;
    }
  }
  if (result != G711_SUCCESS && created) ::unlink(PyBytes_AsString(dst.bytes));
  if (verbose) std::fflush(stdout);
  Py_END_ALLOW_THREADS
  if (result == G711_SUCCESS) Py_RETURN_NONE;
  if (input.interrupted) return RaiseInterrupted(src.object), nullptr;
  if (error == EINTR) return RaiseInterrupted(dst.object), nullptr;
  errno = error != 0 ? error : EIO;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, input_failed ? src.object : dst.object);
  return nullptr;
}

PyObject *EncodeFile(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return ConvertFile(args, nargs, kwnames, "encode_file", G711EncodeStreams);
}
PyObject *DecodeFile(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return ConvertFile(args, nargs, kwnames, "decode_file", G711DecodeStreams);
}

// ---- the module ----

#define G711_FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

PyMethodDef kMethods[] = {
    {"lin2alaw", G711_FAST(Lin2Alaw), METH_FASTCALL | METH_KEYWORDS,
     "lin2alaw($module, fragment, width, /, *, rules='audioop')\n--\n\n"
     "Convert linear samples of width bytes (1, 2, 3 or 4, native byte order) to A-law codes.\n\n"
     "The same bytes as audioop.lin2alaw. rules='library' gives the codes of this library's\n"
     "file encoder, rules='g191' those of the ITU-T G.191 reference compressor,\n"
     "rules='alawmulaw' those of the JavaScript package alawmulaw."},
    {"lin2ulaw", G711_FAST(Lin2Ulaw), METH_FASTCALL | METH_KEYWORDS,
     "lin2ulaw($module, fragment, width, /, *, rules='audioop')\n--\n\n"
     "Convert linear samples of width bytes (1, 2, 3 or 4, native byte order) to mu-law codes.\n\n"
     "The same bytes as audioop.lin2ulaw; rules as for lin2alaw."},
    {"alaw2lin", G711_FAST(Alaw2Lin), METH_FASTCALL,
     "alaw2lin($module, fragment, width, /)\n--\n\n"
     "Convert A-law codes to linear samples of width bytes (1, 2, 3 or 4), as audioop.alaw2lin."},
    {"ulaw2lin", G711_FAST(Ulaw2Lin), METH_FASTCALL,
     "ulaw2lin($module, fragment, width, /)\n--\n\n"
     "Convert mu-law codes to linear samples of width bytes (1, 2, 3 or 4), as audioop.ulaw2lin."},
    {"ratecv", G711_FAST(Ratecv), METH_FASTCALL,
     "ratecv($module, fragment, width, nchannels, inrate, outrate, state, weightA=1, weightB=0, /)\n--\n\n"
     "Convert the frame rate of fragment, as audioop.ratecv.\n\n"
     "Returns (converted, newstate); pass newstate (or None at the start) to the next call\n"
     "to convert a signal in pieces without a seam."},
    {"alaw2ulaw", Alaw2Ulaw, METH_O,
     "alaw2ulaw($module, fragment, /)\n--\n\n"
     "Convert A-law codes to mu-law codes by G.711's conversion table (not a decode and encode)."},
    {"ulaw2alaw", Ulaw2Alaw, METH_O,
     "ulaw2alaw($module, fragment, /)\n--\n\n"
     "Convert mu-law codes to A-law codes by G.711's conversion table (not a decode and encode)."},
    {"encode_alaw", G711_FAST(EncodeALaw), METH_FASTCALL | METH_KEYWORDS,
     "encode_alaw($module, samples, out=None, *, rules='library')\n--\n\n"
     "Encode a C-contiguous buffer of int16 samples (a numpy array, array('h'), ...) to A-law.\n\n"
     "Returns a numpy uint8 array of the same shape (a bytearray when numpy is not installed),\n"
     "or writes into out (a writable C-contiguous uint8 buffer with room for every code) and\n"
     "returns out. Nothing is copied (samples at an odd address go through the stack in\n"
     "pieces), and the GIL is released while the codes are computed.\n"
     "rules is 'library' (the codes of this library's file encoder), 'g191' or 'audioop'."},
    {"encode_ulaw", G711_FAST(EncodeULaw), METH_FASTCALL | METH_KEYWORDS,
     "encode_ulaw($module, samples, out=None, *, rules='library')\n--\n\n"
     "Encode a C-contiguous buffer of int16 samples to mu-law; as encode_alaw."},
    {"decode_alaw", G711_FAST(DecodeALaw), METH_FASTCALL | METH_KEYWORDS,
     "decode_alaw($module, codes, out=None)\n--\n\n"
     "Decode a C-contiguous buffer of uint8 A-law codes (bytes, a numpy array, ...) to int16.\n\n"
     "Returns a numpy int16 array of the same shape (a bytearray of native int16 samples\n"
     "when numpy is not installed), or writes into out (a writable C-contiguous int16\n"
     "buffer with room for every sample) and returns out. The GIL is released meanwhile."},
    {"decode_ulaw", G711_FAST(DecodeULaw), METH_FASTCALL | METH_KEYWORDS,
     "decode_ulaw($module, codes, out=None)\n--\n\n"
     "Decode a C-contiguous buffer of uint8 mu-law codes to int16; as decode_alaw."},
    {"encode_file", G711_FAST(EncodeFile), METH_FASTCALL | METH_KEYWORDS,
     "encode_file($module, src, dst, /, *, verbose=False)\n--\n\n"
     "Encode a raw 16-bit little-endian PCM file into a raw A-law file (the library's G711Encoder).\n\n"
     "Quiet unless verbose is true: then the library's progress lines (one per 1000 input\n"
     "bytes) go to the process's standard output, as G711Encoder prints them; the bytes\n"
     "written are the same either way. Raises OSError with the errno\n"
     "of the step that failed and the name of the file whose call failed (src for an input\n"
     "that cannot be opened or read, such as FileNotFoundError, dst for the output). An\n"
     "output this call created is removed when it fails; an existing one is truncated only\n"
     "once the input is open. Waiting for a FIFO's writer goes on after a signal whose\n"
     "handler returns; a signal during the conversion ends it (the handler's exception, or\n"
     "InterruptedError)."},
    {"decode_file", G711_FAST(DecodeFile), METH_FASTCALL | METH_KEYWORDS,
     "decode_file($module, src, dst, /, *, verbose=False)\n--\n\n"
     "Decode a raw A-law file into a WAV file, 16-bit mono PCM at 8000 Hz (G711Decoder).\n\n"
     "verbose (progress lines) and errors as for encode_file."},
    {nullptr, nullptr, 0, nullptr},
};

int ModuleExec(PyObject *module) {
  ModuleState *state = StateOf(module);
  state->error = PyErr_NewExceptionWithDoc(
      "g711.error",
      "Raised where audioop raised audioop.error: a width that is not 1, 2, 3 or 4, a fragment\n"
      "that is not a whole number of frames, bad rates, channels, weights or state.",
      PyExc_ValueError, nullptr);
  if (state->error == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "error", state->error) < 0) return -1;
  if (AddAudioopFunctions(module) < 0) return -1;
  PyObject *concealer = PyType_FromModuleAndSpec(module, &kConcealerSpec, nullptr);
  if (concealer == nullptr) return -1;
  const int added = PyModule_AddObjectRef(module, "Concealer", concealer);
  Py_DECREF(concealer);
  return added;
}

int ModuleTraverse(PyObject *module, visitproc visit, void *arg) {
  ModuleState *state = StateOf(module);
  if (state == nullptr) return 0;
  Py_VISIT(state->error);
  Py_VISIT(state->numpy_empty);
  Py_VISIT(state->dtype_int16);
  Py_VISIT(state->dtype_uint8);
  return 0;
}

int ModuleClear(PyObject *module) {
  ModuleState *state = StateOf(module);
  if (state == nullptr) return 0;
  Py_CLEAR(state->error);
  Py_CLEAR(state->numpy_empty);
  Py_CLEAR(state->dtype_int16);
  Py_CLEAR(state->dtype_uint8);
  return 0;
}

void ModuleFree(void *module) { ModuleClear(static_cast<PyObject *>(module)); }

// Py_mod_multiple_interpreters and its value Py_MOD_PER_INTERPRETER_GIL_SUPPORTED, by
// number: 3.12 defined them, and this file is built against 3.11's stable ABI, whose
// headers do not have them. The module keeps nothing outside its module state (the
// library's codec has no mutable state), so it can live in any interpreter, with its own
// GIL too. 3.11 refuses a slot it does not know, so the slot is declared only where the
// running Python is 3.12 or later: one binary, two definitions.
constexpr int kModMultipleInterpreters = 3;
void *const kPerInterpreterGilSupported = reinterpret_cast<void *>(2);

PyModuleDef_Slot kSlots311[] = {
    {Py_mod_exec, reinterpret_cast<void *>(ModuleExec)},
    {0, nullptr},
};

PyModuleDef_Slot kSlots312[] = {
    {Py_mod_exec, reinterpret_cast<void *>(ModuleExec)},
    {kModMultipleInterpreters, kPerInterpreterGilSupported},
    {0, nullptr},
};

constexpr const char *kModuleDoc = "The g711 package's extension: the library's codec and file conversions.";

PyModuleDef kModule311 = {
    PyModuleDef_HEAD_INIT, "g711._g711", kModuleDoc, sizeof(ModuleState), kMethods, kSlots311,
    ModuleTraverse,        ModuleClear,  ModuleFree,
};

PyModuleDef kModule312 = {
    PyModuleDef_HEAD_INIT, "g711._g711", kModuleDoc, sizeof(ModuleState), kMethods, kSlots312,
    ModuleTraverse,        ModuleClear,  ModuleFree,
};

}  // namespace

PyObject *AudioopError(PyObject *module) { return StateOf(module)->error; }

PyMODINIT_FUNC PyInit__g711(void) {
  return PyModuleDef_Init(Py_Version >= 0x030C0000 ? &kModule312 : &kModule311);
}
