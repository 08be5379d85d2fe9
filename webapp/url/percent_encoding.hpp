#pragma once
// Percent-encoding and percent-decoding, with the URL Standard's percent-encode sets.

#include <string>
#include <string_view>

namespace webapp::url {

enum class EncodeSet : unsigned char {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

// True when `byte` must be percent-encoded in `set`. Every byte of a non-ASCII code point is
// in every set, so encoding UTF-8 byte by byte is the standard's UTF-8 percent-encode.
bool in_encode_set(unsigned char byte, EncodeSet set) noexcept;

// UTF-8 percent-encode `input` (well-formed UTF-8) using `set`, appending to `out`.
void utf8_percent_encode(std::string_view input, EncodeSet set, std::string& out);
std::string utf8_percent_encode(std::string_view input, EncodeSet set);

// Percent-decode: bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace webapp::url
