/*
 * Checks and repairs UTF-8 with one shared scanner that judges the sequence at a given index. The
 * check stops at the first ill-formed sequence, while the repair writes a replacement and goes on
 * after the invalid bytes.
 */
#include "webapp/base/utf8.hpp"

#include <cstdint>

#include "webapp/base/text.hpp"

namespace webapp {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `invalid_len` set to the
// length of the maximal invalid subpart there.
size_t sequence_length(std::string_view s, size_t i, size_t& invalid_len) noexcept {
  const auto b0 = static_cast<uint8_t>(s[i]);
  invalid_len = 1;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // After E0 a second byte below A0 would make an overlong form, and after ED one above 9F would
    // encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<uint8_t>(s[i + k]);
    if (b < lo || b > hi) return 0;
    // The narrowed range holds for the second byte only. In E2 82 41 the third byte fails with
    // `invalid_len` at 2, so one replacement covers E2 82 and 41 is read afresh.
    lo = 0x80;
    hi = 0xBF;
    invalid_len = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  size_t invalid_len = 0;
  for (size_t i = ascii_prefix_length(bytes); i < bytes.size();) {
    const size_t n = sequence_length(bytes, i, invalid_len);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t invalid_len = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequence_length(bytes, i, invalid_len);
    if (n == 0) {
      out += kReplacement;
      i += invalid_len;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace webapp
