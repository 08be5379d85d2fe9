#pragma once
// Sets of code points as sorted ranges, for the regular-expression engine's character
// classes. Internal to the URL library.

#include <string_view>
#include <vector>

namespace webapp::url::detail {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

class CharSet {
 public:
  struct Range {
    char32_t first;
    char32_t last;
  };

  CharSet() = default;
  static CharSet of(char32_t c) { return range(c, c); }
  static CharSet range(char32_t first, char32_t last);

  void add(char32_t c) { add_range(c, c); }
  void add_range(char32_t first, char32_t last);
  void add_set(const CharSet& other);
  // Adds many code points, in any order, sorting once.
  void add_all(const std::vector<char32_t>& code_points);

  CharSet united(const CharSet& other) const;
  CharSet intersected(const CharSet& other) const;
  CharSet subtracted(const CharSet& other) const;
  CharSet complemented() const;  // within U+0000..U+10FFFF

  bool contains(char32_t c) const noexcept;
  bool empty() const noexcept { return m_ranges.empty(); }
  const std::vector<Range>& ranges() const noexcept { return m_ranges; }

 private:
  void normalize();             // sorts, then coalesces
  void coalesce();              // merges overlapping and adjacent neighbours of a sorted list
  std::vector<Range> m_ranges;  // sorted, disjoint, not adjacent
};

// Simple case folding (CaseFolding.txt, statuses C and S): what ECMAScript's Canonicalize
// does when a pattern is Unicode-aware and case-insensitive.
char32_t simple_case_fold(char32_t c) noexcept;
// { scf(c) : c in set }.
CharSet case_folded(const CharSet& set);
// Every code point that scf leaves alone: the universe a case-insensitive Unicode-sets
// pattern complements within.
const CharSet& case_fold_fixed_points();

// The code points of a Unicode property as ECMAScript's \p{...} names it: a binary property
// or a General_Category value alone, or General_Category, Script or Script_Extensions with
// "=value". False for a name ECMAScript does not accept (properties of strings included).
bool unicode_property_set(std::string_view name, std::string_view value, CharSet& out);

}  // namespace webapp::url::detail
