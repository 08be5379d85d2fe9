#pragma once
// Pattern strings: parsing into a part list, and turning a part list into a regular
// expression and back into a normalised pattern string. Internal.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webapp/base/result.hpp"

namespace webapp::url::detail {

enum class PartType : unsigned char { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class PartModifier : unsigned char { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Part {
  PartType type = PartType::kFixedText;
  std::string value;
  PartModifier modifier = PartModifier::kNone;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct PatternOptions {
  std::string delimiter;  // one ASCII code point or empty
  std::string prefix;     // one ASCII code point or empty
  bool ignore_case = false;
};

PatternOptions default_options();
PatternOptions hostname_options();
PatternOptions pathname_options();

// Validates and encodes a fixed-text piece of a pattern string.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               const EncodingCallback& encoding_callback);

struct RegexAndNames {
  std::string regex;
  std::vector<std::string> names;
};
RegexAndNames generate_regex_and_names(const std::vector<Part>& parts,
                                       const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

}  // namespace webapp::url::detail
