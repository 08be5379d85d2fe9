/*
 * Parses a pattern string into a list of parts, and turns such a list back into a regular
 * expression with group names or into a pattern string. PatternParser consumes the tokens from
 * left to right, collecting literal text until a group or the end forces it out as one encoded
 * part. Wildcard parts are stored without their expression and rebuilt from the options, so the
 * generators need the same PatternOptions that the parse used. The escape functions at the end
 * keep literal text from being read as syntax in either output.
 */
#include "webapp/url/pattern_parser.hpp"

#include <optional>

#include "webapp/url/code_points.hpp"
#include "webapp/url/pattern_tokenizer.hpp"

namespace webapp::url::detail {
namespace {

// The full wildcard regexp value is the string ".*".
constexpr std::string_view kFullWildcardRegexp = ".*";

// To generate a segment wildcard regexp: "[^" + the escaped delimiter code point + "]+?".
std::string segment_wildcard_regexp(const PatternOptions& options) {
  // With delimiter "/" this gives "[^\/]+?". With an empty delimiter it gives "[^]+?", which
  // ECMAScript syntax reads as one or more of any character.
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string_view modifier_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::kZeroOrMore:
      return "*";
    case PartModifier::kOptional:
      return "?";
    case PartModifier::kOneOrMore:
      return "+";
    case PartModifier::kNone:
      return "";
  }
  return "";
}

// Holds references to the options and the callback, so it must not outlive them. It is good for a
// single run, which uses up the tokens and moves the parts out. The token list does not change
// after construction, so pointers into it stay valid meanwhile.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const PatternOptions& options,
                const EncodingCallback& encoding_callback)
      : m_tokens(std::move(tokens)),
        m_options(options),
        m_encode(encoding_callback),
        m_segment_wildcard_regexp(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    // While parser's index is less than parser's token list's size:
    while (m_index < m_tokens.size()) {
      // Look for the sequence <prefix char><name><regexp><modifier>.
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      // If name token is not null or regexp or wildcard token is not null: there is a
      // matching group, so add the part immediately.
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string();
        // If prefix is not the empty string and not options's prefix code point, it is
        // fixed text.
        if (!prefix.empty() && prefix != m_options.prefix) {
          // With the pathname options, "/:id" keeps "/" as the group's prefix, so a modifier
          // covers the slash too. In "a:id" the "a" is sent to the pending text and becomes a part
          // of its own.
          m_pending += prefix;
          prefix.clear();
        }
        if (auto r = maybe_add_part_from_pending(); !r) return Unexpected<Error>{r.error()};
        const Token* modifier_token = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, {}, modifier_token); !r) {
          return Unexpected<Error>{r.error()};
        }
        continue;
      }
      // Otherwise buffer any fixed text.
      const Token* fixed_token = char_token;
      // An escaped character is not tried as a prefix above, so in "\/:id" the slash stays fixed
      // text.
      if (fixed_token == nullptr) fixed_token = try_consume(TokenType::kEscapedChar);
      if (fixed_token != nullptr) {
        m_pending += fixed_token->value;
        continue;
      }
      // Look for the sequence <open><char prefix><name><regexp><char suffix><close><modifier>.
      const Token* open_token = try_consume(TokenType::kOpen);
      if (open_token != nullptr) {
        const std::string prefix = consume_text();
        name_token = try_consume(TokenType::kName);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        // In "{/:id.html}?" the prefix is "/", the name "id" and the suffix ".html".
        const std::string suffix = consume_text();
        // Groups do not nest: a second "{" is not taken by any step above, so it is reported here
        // as a missing "}".
        if (try_consume(TokenType::kClose) == nullptr) return fail("invalid pattern: missing }");
        const Token* modifier_token = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier_token); !r) {
          return Unexpected<Error>{r.error()};
        }
        continue;
      }
      // Nothing was consumed in this pass, so what is left is the end token or something
      // misplaced, such as the "+" in "a+". It also means m_index is still in range for the error
      // message.
      if (auto r = maybe_add_part_from_pending(); !r) return Unexpected<Error>{r.error()};
      if (try_consume(TokenType::kEnd) == nullptr) {
        return fail("invalid pattern: unexpected \"" + m_tokens[m_index].value + "\"");
      }
    }
    return std::move(m_parts);
  }

 private:
  // Advances only on a match; null means that the position has not moved, so callers can try one
  // type after another.
  const Token* try_consume(TokenType type) {
    if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
    return &m_tokens[m_index++];
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::kOtherModifier);
    if (token != nullptr) return token;
    // "*" has a token type of its own because it can be a wildcard as well as a modifier.
    return try_consume(TokenType::kAsterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::kRegexp);
    // After a name or a regexp, "*" is left for try_consume_modifier: ":id*" repeats the group. In
    // "**" the first is the wildcard and the second its modifier.
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::kAsterisk);
    return token;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* token = try_consume(TokenType::kChar);
      if (token == nullptr) token = try_consume(TokenType::kEscapedChar);
      if (token == nullptr) return result;
      result += token->value;
    }
  }

  // Encodes the collected text in one call, so that the callback sees the whole run and not single
  // characters. On failure the error goes up and parsing ends.
  Result<void> maybe_add_part_from_pending() {
    if (m_pending.empty()) return {};
    auto encoded = m_encode(m_pending);
    if (!encoded) return Unexpected<Error>{encoded.error()};
    m_pending.clear();
    Part part;
    part.type = PartType::kFixedText;
    part.value = std::move(*encoded);
    m_parts.push_back(std::move(part));
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_or_wildcard, const std::string& suffix,
                        const Token* modifier_token) {
    PartModifier modifier = PartModifier::kNone;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") modifier = PartModifier::kOptional;
      if (modifier_token->value == "*") modifier = PartModifier::kZeroOrMore;
      if (modifier_token->value == "+") modifier = PartModifier::kOneOrMore;
    }
    // A "{foo}" grouping without a modifier joins the pending fixed text.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == PartModifier::kNone) {
      // "a{b}c" thus becomes the single part "abc". The suffix is empty in this case, because with
      // no group in between the first consume_text has taken all the text.
      m_pending += prefix;
      return {};
    }
    // The text before this part has to be added first, or the parts would be out of order.
    if (auto r = maybe_add_part_from_pending(); !r) return r;
    // A "{foo}?" grouping: the modifier keeps it apart from other text.
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      // "{}?" matches nothing, so it produces no part.
      if (prefix.empty()) return {};
      auto encoded = m_encode(prefix);
      if (!encoded) return Unexpected<Error>{encoded.error()};
      Part part;
      part.type = PartType::kFixedText;
      part.value = std::move(*encoded);
      part.modifier = modifier;
      m_parts.push_back(std::move(part));
      return {};
    }
    // Convert the regexp or wildcard token into a regular expression, then into a type, so
    // that an equivalent regexp token is treated like a name or an asterisk.
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) {
      regexp_value = m_segment_wildcard_regexp;
    } else if (regexp_or_wildcard->type == TokenType::kAsterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::kRegexp;
    // "(.*)" ends up identical to "*", and with the pathname options "([^\/]+?)" is treated like
    // the expression of a plain name. The value is cleared because the generators rebuild it.
    if (regexp_value == m_segment_wildcard_regexp) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    // The name comes from a name token, or is the next number.
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else {
      name = std::to_string(m_next_numeric_name++);
    }
    // Fixed text parts have an empty name, so they do not clash with a numbered group.
    for (const Part& existing : m_parts) {
      if (existing.name == name) return fail("invalid pattern: duplicate group name " + name);
    }
    // Prefix and suffix are literal text and go through the callback; the regular expression must
    // not, as encoding would alter its syntax.
    auto encoded_prefix = m_encode(prefix);
    if (!encoded_prefix) return Unexpected<Error>{encoded_prefix.error()};
    auto encoded_suffix = m_encode(suffix);
    if (!encoded_suffix) return Unexpected<Error>{encoded_suffix.error()};
    Part part;
    part.type = type;
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    part.name = std::move(name);
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    m_parts.push_back(std::move(part));
    return {};
  }

  std::vector<Token> m_tokens;
  const PatternOptions& m_options;
  const EncodingCallback& m_encode;
  std::string m_segment_wildcard_regexp;
  std::vector<Part> m_parts;
  // Literal text not yet encoded or added to m_parts.
  std::string m_pending;
  size_t m_index = 0;
  size_t m_next_numeric_name = 0;
};

// Decodes a whole code point instead of looking at one byte, since names may contain characters
// outside ASCII.
std::optional<char32_t> first_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  return next_code_point(s, i);
}

}  // namespace

PatternOptions default_options() { return PatternOptions{"", "", false}; }
// A hostname is split at "." but has no prefix code point, so the dot in "a.:b" stays fixed text.
PatternOptions hostname_options() { return PatternOptions{".", "", false}; }
PatternOptions pathname_options() { return PatternOptions{"/", "/", false}; }

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               const EncodingCallback& encoding_callback) {
  // A malformed pattern is refused by the strict tokenizer before any part is built.
  auto tokens = tokenize(to_code_points(input), TokenizePolicy::kStrict);
  if (!tokens) return Unexpected<Error>{std::move(tokens).error()};
  return PatternParser(std::move(*tokens), options, encoding_callback).run();
}

RegexAndNames generate_regex_and_names(const std::vector<Part>& parts,
                                       const PatternOptions& options) {
  RegexAndNames out;
  std::string& result = out.regex;
  // The anchors make the expression cover the whole component, not a piece of it.
  result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::kFixedText) {
      // Fixed text with a modifier uses a non-capturing group: (?:<fixed text>)<modifier>
      if (part.modifier == PartModifier::kNone) {
        result += escape_regexp_string(part.value);
      } else {
        // The wrapper makes the modifier apply to all of the text: "{ab}?" gives "(?:ab)?", while
        // "ab?" would make just the "b" optional.
        result += "(?:";
        result += escape_regexp_string(part.value);
        result += ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Names are matched to captures by position, which is why the added wrappers are written as
    // non-capturing groups.
    out.names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::kSegmentWildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::kFullWildcard) {
      regexp_value = kFullWildcardRegexp;
    }
    if (part.prefix.empty() && part.suffix.empty()) {
      // (<regexp value>)<modifier>, or ((?:<regexp value>)<modifier>) when it repeats.
      if (part.modifier == PartModifier::kNone || part.modifier == PartModifier::kOptional) {
        result += "(" + regexp_value + ")";
        result += modifier_string(part.modifier);
      } else {
        // The repetition is kept inside the capture, so that the group holds all of the repeated
        // text and not just the last round.
        result += "((?:" + regexp_value + ")";
        result += modifier_string(part.modifier);
        result += ")";
      }
      continue;
    }
    if (part.modifier == PartModifier::kNone || part.modifier == PartModifier::kOptional) {
      // (?:<prefix>(<regexp value>)<suffix>)<modifier>
      result += "(?:" + escape_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                escape_regexp_string(part.suffix) + ")";
      // "/:id?" gives "(?:\/([^\/]+?))?", where the slash is optional together with the group.
      result += modifier_string(part.modifier);
      continue;
    }
    // A repeating part with a prefix or suffix:
    // (?:<prefix>((?:<regexp value>)(?:<suffix><prefix>(?:<regexp value>))*)<suffix>)?
    result += "(?:" + escape_regexp_string(part.prefix) + "((?:" + regexp_value +
              ")(?:" + escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) +
              "(?:" + regexp_value + "))*)" + escape_regexp_string(part.suffix) + ")";
    // For "/:p+" the expression above captures "a/b" from "/a/b". The repetition is already in it,
    // so "+" adds nothing, and "*" just makes the whole optional.
    if (part.modifier == PartModifier::kZeroOrMore) result += "?";
  }
  result += "$";
  return out;
}

// Writes the parts so that parsing the result gives the same parts again. Braces are added where
// neighbouring text would otherwise be read differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == PartModifier::kNone) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // A number means the parser chose the name. It is not written out, since parsing again assigns
    // numbers in the same order.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // Grouping is needed for a suffix, or a prefix that is not the prefix code point.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == PartModifier::kNone && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        // A following name code point would read as part of the name.
        const auto c = first_code_point(next->value);
        // ":a" followed by the text "b" has to be "{:a}b", as ":ab" would be one longer name.
        needs_grouping = c && is_valid_name_code_point(*c, false);
      } else {
        // ":a" followed by an unnamed "(x)" has to be "{:a}(x)", as ":a(x)" would make "x" the
        // expression of "a".
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::kFixedText && !options.prefix.empty() &&
        !previous->value.empty() && previous->value.back() == options.prefix[0]) {
      // The parts of "{/}:id" are the text "/" and a group without a prefix. Written as "/:id",
      // the slash would turn into the prefix, so the output is "/{:id}".
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::kRegexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      // An unnamed segment wildcard has no short form, so its expression is spelled out, and
      // add_part recognises it again.
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::kFullWildcard) {
      // Right after a group without a modifier, "*" would be read as that group's modifier. "(x)"
      // and a wildcard are therefore written "(x)(.*)", not "(x)*".
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::kFixedText ||
           previous->modifier != PartModifier::kNone || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += kFullWildcardRegexp;
        result += ")";
      }
    }
    // A suffix that starts with a name code point would extend a custom name: escape it.
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty()) {
      const auto c = first_code_point(part.suffix);
      // Suffix "b" after name "a" gives "{:a\b}".
      if (c && is_valid_name_code_point(*c, false)) result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

namespace {

// `input` with a backslash before each of its characters that is one of `special`.
std::string escape_each_of(std::string_view special, std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    // Comparing bytes is enough for UTF-8 input: the special characters are ASCII, and bytes of
    // longer sequences have their high bit set.
    if (special.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace

std::string escape_regexp_string(std::string_view input) {
  return escape_each_of(".+*?^${}()[]|/\\", input);
}

std::string escape_pattern_string(std::string_view input) {
  // ":" is in this set because it starts a name: "a:b" becomes "a\:b". "/" and "." have no meaning
  // in pattern syntax and stay as they are.
  return escape_each_of("+*?:{}()\\", input);
}

}  // namespace webapp::url::detail
