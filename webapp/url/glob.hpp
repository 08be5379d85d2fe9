#pragma once
// Glob patterns for labels: `*` (any run, empty included), `?` (one character), bracket
// classes `[abc]`, `[a-z]`, `[!x]` (also `[^x]`), and `\` to take the next character as is.
// A glob matches a whole string: "main" matches "main" only.

#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"

namespace webapp::url {

class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return m_pattern; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Item {
    enum class Kind : unsigned char { kLiteral, kAnyOne, kAnyRun, kClass } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };
  static Result<Glob> compile_checked(std::string_view pattern);
  bool matches_checked(std::string_view text) const;
  bool item_matches_one(const Item& item, char32_t c) const;

  std::string m_pattern;
  std::vector<Item> m_items;
};

}  // namespace webapp::url
