/*
 * Splits a pattern string, held as code points, into a flat list of tokens closed by an end token.
 * Each pass of the main loop reads the code point at the current index, scans ahead if a name or
 * group needs it, then emits one token, and emitting is what moves the index on. Malformed syntax
 * either ends the run with an error or becomes an invalid-char token, depending on the policy.
 */
#include "webapp/url/pattern_tokenizer.hpp"

#include <unicode/uchar.h>

#include "webapp/url/code_points.hpp"

namespace webapp::url::detail {
namespace {

// Good for one run only, because run() moves the token list out. The input is a view, so its
// storage must outlive the object.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {}

  Result<std::vector<Token>> run() {
    const size_t length = m_input.size();
    // While tokenizer's index is less than tokenizer's input's code point length:
    while (m_index < length) {
      // Reading again from m_index discards whatever look-ahead the previous pass left in
      // m_next_index and m_code_point.
      seek_and_get_next(m_index);
      // If tokenizer's code point is U+002A (*): add an "asterisk" token.
      if (m_code_point == '*') {
        add_default(TokenType::kAsterisk);
        continue;
      }
      // If tokenizer's code point is U+002B (+) or U+003F (?): add an "other-modifier" token.
      if (m_code_point == '+' || m_code_point == '?') {
        add_default(TokenType::kOtherModifier);
        continue;
      }
      // If tokenizer's code point is U+005C (\):
      if (m_code_point == '\\') {
        // A trailing backslash has nothing to escape, and get_next() would read past the end of
        // the input.
        if (m_index == length - 1) {
          if (!tokenizing_error(m_next_index, m_index)) return fail(m_error);
          continue;
        }
        // The value starts after the backslash, so "\*" yields an escaped-char token holding "*".
        const size_t escaped_index = m_next_index;
        get_next();
        add_with_default_length(TokenType::kEscapedChar, m_next_index, escaped_index);
        continue;
      }
      if (m_code_point == '{') {
        add_default(TokenType::kOpen);
        continue;
      }
      if (m_code_point == '}') {
        add_default(TokenType::kClose);
        continue;
      }
      // If tokenizer's code point is U+003A (:): a name runs as long as it has valid name
      // code points.
      if (m_code_point == ':') {
        size_t name_position = m_next_index;
        const size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next(name_position);
          const bool first = name_position == name_start;
          if (!is_valid_name_code_point(m_code_point, first)) break;
          name_position = m_next_index;
        }
        // No valid name followed. In lenient mode only the ":" becomes invalid, so ":1" gives an
        // invalid ":" and then the char "1".
        if (name_position <= name_start) {
          if (!tokenizing_error(name_start, m_index)) return fail(m_error);
          continue;
        }
        // For ":id/" at index 0, name_start is 1 and name_position stops at 3, so the value is
        // "id" and scanning resumes at "/".
        add_with_default_length(TokenType::kName, name_position, name_start);
        continue;
      }
      // If tokenizer's code point is U+0028 ((): a regexp runs to its balancing ")".
      if (m_code_point == '(') {
        int depth = 1;
        size_t regexp_position = m_next_index;
        const size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < length) {
          seek_and_get_next(regexp_position);
          // The regular expression may hold ASCII code points only.
          if (m_code_point >= 0x80) {
            error = true;
            break;
          }
          // It may not start with U+003F (?).
          if (regexp_position == regexp_start && m_code_point == '?') {
            error = true;
            break;
          }
          if (m_code_point == '\\') {
            if (regexp_position == length - 1) {
              error = true;
              break;
            }
            // The escaped code point is consumed along with its backslash, so "\)" or "\(" leaves
            // depth unchanged.
            get_next();
            if (m_code_point >= 0x80) {
              error = true;
              break;
            }
            regexp_position = m_next_index;
            continue;
          }
          if (m_code_point == ')') {
            --depth;
            if (depth == 0) {
              regexp_position = m_next_index;
              break;
            }
          } else if (m_code_point == '(') {
            // A nested group must be non-capturing: "(" is followed by "?".
            ++depth;
            if (regexp_position == length - 1) {
              error = true;
              break;
            }
            const size_t temporary_position = m_next_index;
            get_next();
            if (m_code_point != '?') {
              error = true;
              break;
            }
            // Undo the peek, so that the loop handles the "?" as ordinary content.
            m_next_index = temporary_position;
          }
          regexp_position = m_next_index;
        }
        // The order matters: with "(" as the last code point, regexp_position equals regexp_start
        // and the subtraction would wrap, but depth is still 1 and stops evaluation first. The
        // final test rejects "()".
        if (error || depth != 0 || regexp_position - regexp_start - 1 == 0) {
          if (!tokenizing_error(regexp_start, m_index)) return fail(m_error);
          continue;
        }
        // Leaves out the closing parenthesis: for "(ab)", 4 - 1 - 1 = 2, giving "ab".
        const size_t regexp_length = regexp_position - regexp_start - 1;
        add(TokenType::kRegexp, regexp_position, regexp_start, regexp_length);
        continue;
      }
      add_default(TokenType::kChar);
    }
    add_with_default_length(TokenType::kEnd, m_index, m_index);
    return std::move(m_tokens);
  }

 private:
  void get_next() {
    m_code_point = m_input[m_next_index];
    ++m_next_index;
  }
  void seek_and_get_next(size_t index) {
    m_next_index = index;
    get_next();
  }
  void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    Token token;
    token.type = type;
    // Must be read before m_index advances below; it marks where the token's syntax starts, not
    // its value.
    token.index = m_index;
    token.value = to_utf8(m_input.substr(value_position, value_length));
    m_tokens.push_back(std::move(token));
    m_index = next_position;
  }
  void add_with_default_length(TokenType type, size_t next_position, size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_with_default_length(type, m_next_index, m_index); }
  // Process a tokenizing error: strict policy throws, lenient adds an "invalid-char" token.
  bool tokenizing_error(size_t next_position, size_t value_position) {
    // On false the caller must return m_error; on true the invalid token is already added and the
    // loop can go on.
    if (m_policy == TokenizePolicy::kStrict) {
      m_error = "invalid pattern: bad syntax at code point " + std::to_string(m_index);
      return false;
    }
    add_with_default_length(TokenType::kInvalidChar, next_position, value_position);
    return true;
  }

  std::u32string_view m_input;
  TokenizePolicy m_policy;
  std::vector<Token> m_tokens;
  // Start of the token being read; only add() changes it.
  size_t m_index = 0;
  size_t m_next_index = 0;
  char32_t m_code_point = 0;
  std::string m_error;
};

}  // namespace

bool is_valid_name_code_point(char32_t c, bool first) {
  const auto cp = static_cast<UChar32>(c);
  if (c == '$' || c == '_') return true;
  // Digits may continue a name but not start one.
  if (first) return u_hasBinaryProperty(cp, UCHAR_ID_START) != 0;
  return u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE) != 0 || c == 0x200C || c == 0x200D;
}

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace webapp::url::detail
