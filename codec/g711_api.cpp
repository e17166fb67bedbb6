// The codec's public calls: the header's checks in front of the quiet loops. They print
// nothing, allocate nothing and keep no state.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "KestromAudioG711EVC.h"
#include "codec/g711.h"

namespace {

static_assert(static_cast<int>(G711Rules::kLibrary) == G711_RULES_LIBRARY &&
                  static_cast<int>(G711Rules::kG191) == G711_RULES_G191 &&
                  static_cast<int>(G711Rules::kAudioop) == G711_RULES_AUDIOOP &&
                  static_cast<int>(G711Rules::kAlawmulaw) == G711_RULES_ALAWMULAW &&
                  G711RulesCount == G711_RULES_ALAWMULAW + 1,
              "the rules values are the header's");

bool KnownRules(int rules) { return rules >= G711_RULES_LIBRARY && rules <= G711_RULES_ALAWMULAW; }

// The largest counts whose buffers can exist: no object is larger than PTRDIFF_MAX bytes.
// A larger count is a wrapped or garbage one (a (size_t)-1 from a failed read), refused
// before memory is touched.
constexpr std::size_t kMostSamples = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(int16_t);
constexpr std::size_t kMostCodes = static_cast<std::size_t>(PTRDIFF_MAX);

// Only a count of zero may come without buffers.
bool MissingBuffer(const void *input, const void *output, std::size_t count) {
  return count > 0 && (input == nullptr || output == nullptr);
}

int Refused() {
  errno = EINVAL;
  return -1;
}

}  // namespace

extern "C" G711_API int G711ALawEncode(const int16_t *samples, size_t count, uint8_t *codes, int rules) {
  if (!KnownRules(rules) || count > kMostSamples || MissingBuffer(samples, codes, count)) return Refused();
  G711ALawEncodeSamples(samples, codes, count, static_cast<G711Rules>(rules));
  return 0;
}

extern "C" G711_API int G711MuLawEncode(const int16_t *samples, size_t count, uint8_t *codes, int rules) {
  if (!KnownRules(rules) || count > kMostSamples || MissingBuffer(samples, codes, count)) return Refused();
  G711MuLawEncodeSamples(samples, codes, count, static_cast<G711Rules>(rules));
  return 0;
}

extern "C" G711_API int G711ALawDecode(const uint8_t *codes, size_t count, int16_t *samples) {
  if (count > kMostSamples || MissingBuffer(codes, samples, count)) return Refused();
  G711ALawDecodeCodes(codes, samples, count);
  return 0;
}

extern "C" G711_API int G711MuLawDecode(const uint8_t *codes, size_t count, int16_t *samples) {
  if (count > kMostSamples || MissingBuffer(codes, samples, count)) return Refused();
  G711MuLawDecodeCodes(codes, samples, count);
  return 0;
}

extern "C" G711_API int G711ALawToMuLaw(const uint8_t *alaw, size_t count, uint8_t *mulaw) {
  if (count > kMostCodes || MissingBuffer(alaw, mulaw, count)) return Refused();
  G711ALawToMuLawCodes(alaw, mulaw, count);
  return 0;
}

extern "C" G711_API int G711MuLawToALaw(const uint8_t *mulaw, size_t count, uint8_t *alaw) {
  if (count > kMostCodes || MissingBuffer(mulaw, alaw, count)) return Refused();
  G711MuLawToALawCodes(mulaw, alaw, count);
  return 0;
}
