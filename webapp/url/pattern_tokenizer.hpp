#pragma once
// The URL Pattern tokenizer. Internal.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"

namespace webapp::url::detail {

enum class TokenType : unsigned char {
  kOpen,           // {
  kClose,          // }
  kRegexp,         // (<regular expression>)
  kName,           // :<name>
  kChar,           // a code point without special meaning
  kEscapedChar,    // \<char>
  kOtherModifier,  // ? or +
  kAsterisk,       // *
  kEnd,
  kInvalidChar,
};

struct Token {
  TokenType type = TokenType::kInvalidChar;
  size_t index = 0;   // code point position in the pattern string
  std::string value;  // UTF-8
};

enum class TokenizePolicy : unsigned char { kStrict, kLenient };

// `input` is the pattern string as code points.
Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

// IdentifierStart (first) or IdentifierPart, the code points a :name may hold.
bool is_valid_name_code_point(char32_t c, bool first);

}  // namespace webapp::url::detail
