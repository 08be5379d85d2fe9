/*
 * Holds sets of Unicode code points as lists of inclusive ranges and provides set algebra, simple
 * case folding and property lookup on them. The operations count on one invariant, that ranges are
 * sorted, disjoint and separated by at least one missing code point, and they leave it intact.
 * Property names are checked here, resolved by ICU into a USet and copied into a CharSet. Case
 * folding works from tables built out of such a set on first use and shared from then on.
 */
#include "webapp/url/char_set.hpp"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

namespace webapp::url::detail {
namespace {

struct USetCloser {
  void operator()(USet* set) const noexcept { uset_close(set); }
};
using USetPtr = std::unique_ptr<USet, USetCloser>;

// ICU hands out its ranges in ascending order, so each add_range appends at the end and nothing
// has to be shifted.
CharSet from_uset(const USet* set) {
  CharSet out;
  const int32_t count = uset_getItemCount(set);
  for (int32_t i = 0; i < count; ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Items of length 0 are ranges; longer ones are strings, which a set of code points
    // never holds here.
    if (uset_getItem(set, i, &start, &end, nullptr, 0, &status) == 0) {
      out.add_range(static_cast<char32_t>(start), static_cast<char32_t>(end));
    }
  }
  return out;
}

// Widens byte by byte, which is right for ASCII alone. The callers' text has passed
// is_property_name_text or is a literal from this code.
std::u16string to_utf16_ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// ECMAScript's binary Unicode properties, with their aliases.
constexpr std::string_view kBinaryProperties[] = {"ASCII",
                                                  "ASCII_Hex_Digit",
                                                  "AHex",
                                                  "Alphabetic",
                                                  "Alpha",
                                                  "Any",
                                                  "Assigned",
                                                  "Bidi_Control",
                                                  "Bidi_C",
                                                  "Bidi_Mirrored",
                                                  "Bidi_M",
                                                  "Case_Ignorable",
                                                  "CI",
                                                  "Cased",
                                                  "Changes_When_Casefolded",
                                                  "CWCF",
                                                  "Changes_When_Casemapped",
                                                  "CWCM",
                                                  "Changes_When_Lowercased",
                                                  "CWL",
                                                  "Changes_When_NFKC_Casefolded",
                                                  "CWKCF",
                                                  "Changes_When_Titlecased",
                                                  "CWT",
                                                  "Changes_When_Uppercased",
                                                  "CWU",
                                                  "Dash",
                                                  "Default_Ignorable_Code_Point",
                                                  "DI",
                                                  "Deprecated",
                                                  "Dep",
                                                  "Diacritic",
                                                  "Dia",
                                                  "Emoji",
                                                  "Emoji_Component",
                                                  "EComp",
                                                  "Emoji_Modifier",
                                                  "EMod",
                                                  "Emoji_Modifier_Base",
                                                  "EBase",
                                                  "Emoji_Presentation",
                                                  "EPres",
                                                  "Extended_Pictographic",
                                                  "ExtPict",
                                                  "Extender",
                                                  "Ext",
                                                  "Grapheme_Base",
                                                  "Gr_Base",
                                                  "Grapheme_Extend",
                                                  "Gr_Ext",
                                                  "Hex_Digit",
                                                  "Hex",
                                                  "IDS_Binary_Operator",
                                                  "IDSB",
                                                  "IDS_Trinary_Operator",
                                                  "IDST",
                                                  "ID_Continue",
                                                  "IDC",
                                                  "ID_Start",
                                                  "IDS",
                                                  "Ideographic",
                                                  "Ideo",
                                                  "Join_Control",
                                                  "Join_C",
                                                  "Logical_Order_Exception",
                                                  "LOE",
                                                  "Lowercase",
                                                  "Lower",
                                                  "Math",
                                                  "Noncharacter_Code_Point",
                                                  "NChar",
                                                  "Pattern_Syntax",
                                                  "Pat_Syn",
                                                  "Pattern_White_Space",
                                                  "Pat_WS",
                                                  "Quotation_Mark",
                                                  "QMark",
                                                  "Radical",
                                                  "Regional_Indicator",
                                                  "RI",
                                                  "Sentence_Terminal",
                                                  "STerm",
                                                  "Soft_Dotted",
                                                  "SD",
                                                  "Terminal_Punctuation",
                                                  "Term",
                                                  "Unified_Ideograph",
                                                  "UIdeo",
                                                  "Uppercase",
                                                  "Upper",
                                                  "Variation_Selector",
                                                  "VS",
                                                  "White_Space",
                                                  "space",
                                                  "XID_Continue",
                                                  "XIDC",
                                                  "XID_Start",
                                                  "XIDS"};

// Compares exactly, case included. ICU matches names loosely and knows more properties than these,
// so this list is what turns away a spelling such as "alphabetic".
bool is_binary_property(std::string_view name) {
  return std::find(std::begin(kBinaryProperties), std::end(kBinaryProperties), name) !=
         std::end(kBinaryProperties);
}

// Accepts one or more ASCII letters, digits or underscores. This stops text that ICU's loose
// matching would otherwise let through, such as "Old Italic" with a space for "Old_Italic".
bool is_property_name_text(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Lets ICU resolve prop=value, or prop alone when value is empty. `out` is assigned only after ICU
// succeeded, so a failed lookup leaves the caller's set as it was.
bool apply_alias(std::string_view prop, std::string_view value, CharSet& out) {
  USetPtr set(uset_openEmpty());
  if (!set) return false;
  const std::u16string p = to_utf16_ascii(prop);
  const std::u16string v = to_utf16_ascii(value);
  UErrorCode status = U_ZERO_ERROR;
  uset_applyPropertyAlias(set.get(), p.data(), static_cast<int32_t>(p.size()), v.data(),
                          static_cast<int32_t>(v.size()), &status);
  if (U_FAILURE(status)) return false;
  out = from_uset(set.get());
  return true;
}

// The code points that simple folding changes, once as a list to walk and once as a set to
// subtract, together with the complement of that set.
struct FoldTables {
  std::vector<char32_t> changed;  // code points c with scf(c) != c, ascending
  CharSet changed_set;
  CharSet fixed_points;
};

// The static local is initialized once, on the first call, even when several threads arrive
// together; afterwards it is only read. Should ICU fail to deliver the property, `changed` stays
// empty, fixed_points covers every code point and case_folded returns its input.
const FoldTables& fold_tables() {
  static const FoldTables tables = [] {
    FoldTables t;
    // Simple folding changes a subset of what full folding changes, which ICU keeps as the
    // Changes_When_Casefolded property: look only there.
    USetPtr cwcf(uset_openEmpty());
    UErrorCode status = U_ZERO_ERROR;
    if (cwcf) uset_applyIntPropertyValue(cwcf.get(), UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
    if (cwcf && U_SUCCESS(status)) {
      const CharSet changes = from_uset(cwcf.get());
      for (const CharSet::Range& r : changes.ranges()) {
        for (char32_t c = r.first; c <= r.last; ++c) {
          // Drops code points that only full folding changes: U+00DF becomes "ss" there but stays
          // itself under simple folding, while 'A' becomes 'a' and is kept. The walk is ascending,
          // which gives `changed` its order.
          if (simple_case_fold(c) != c) {
            t.changed.push_back(c);
            t.changed_set.add(c);
          }
        }
      }
    }
    t.fixed_points = t.changed_set.complemented();
    return t;
  }();
  return tables;
}

}  // namespace

CharSet CharSet::range(char32_t first, char32_t last) {
  CharSet s;
  s.add_range(first, last);
  return s;
}

// Inserts one inclusive range and merges it with whatever it overlaps or touches, so the list
// needs no later coalesce().
void CharSet::add_range(char32_t first, char32_t last) {
  // The cap also keeps last + 1 below from wrapping around. A range that starts beyond the last
  // code point becomes reversed by it and is dropped on the next line.
  if (last > kMaxCodePoint) last = kMaxCodePoint;
  if (first > last) return;
  // The first range that ends at or after first - 1 is where the new one goes; it and the
  // ranges after it that start by last + 1 merge into it.
  auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                             [](const Range& r, char32_t v) { return r.last + 1 < v; });
  // Adding 4-6 to {1-3, 8-9} starts at 1-3, which touches 4, and stops at 8-9, since 8 > 7: the
  // result is {1-6, 8-9}. Adding 4-7 would reach 8-9 too and leave {1-9}.
  auto end = it;
  while (end != m_ranges.end() && end->first <= last + 1) {
    first = std::min(first, end->first);
    last = std::max(last, end->last);
    ++end;
  }
  // When nothing merged, the erased span is empty and `it` still marks the sorted place for the
  // new range.
  it = m_ranges.erase(it, end);
  m_ranges.insert(it, Range{first, last});
}

// Takes code points in any order, duplicates included, and sorts once at the end instead of
// shifting the list for each. Values are not capped as in add_range, so they must be valid code
// points.
void CharSet::add_all(const std::vector<char32_t>& code_points) {
  for (const char32_t c : code_points) m_ranges.push_back({c, c});
  normalize();
}

void CharSet::add_set(const CharSet& other) {
  // Both lists are sorted: merge them in one pass.
  std::vector<Range> merged;
  // Building a separate list leaves both inputs intact until the merge is done, so a set may even
  // be added to itself.
  merged.reserve(m_ranges.size() + other.m_ranges.size());
  std::merge(m_ranges.begin(), m_ranges.end(), other.m_ranges.begin(), other.m_ranges.end(),
             std::back_inserter(merged),
             [](const Range& a, const Range& b) { return a.first < b.first; });
  m_ranges = std::move(merged);
  coalesce();
}

// Ordering by first alone is enough: among ranges with the same start, coalesce() keeps the
// largest end whichever comes first.
void CharSet::normalize() {
  std::sort(m_ranges.begin(), m_ranges.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  coalesce();
}

// Restores the gaps between ranges in one pass. The list must already be sorted by first, because
// each range is compared only with the last one written.
void CharSet::coalesce() {
  std::vector<Range> merged;
  merged.reserve(m_ranges.size());
  for (const Range& r : m_ranges) {
    // The + 1 joins neighbours as well as overlaps: 1-3 and 4-6 become 1-6.
    if (!merged.empty() && r.first <= merged.back().last + 1) {
      // A range may lie wholly inside the one before it: after 1-9, the range 2-3 must not pull
      // the end back to 3.
      merged.back().last = std::max(merged.back().last, r.last);
    } else {
      merged.push_back(r);
    }
  }
  m_ranges = std::move(merged);
}

CharSet CharSet::united(const CharSet& other) const {
  CharSet out = *this;
  out.add_set(other);
  return out;
}

// Emits the gaps between ranges, with `next` as the first code point not yet covered. For {0-47,
// 58-kMaxCodePoint} there is no gap before 0, then 48-57 is emitted, and `next` ends past the
// maximum, so no tail follows. An empty set yields the full range.
CharSet CharSet::complemented() const {
  CharSet out;
  char32_t next = 0;
  for (const Range& r : m_ranges) {
    if (r.first > next) out.m_ranges.push_back({next, r.first - 1});
    next = r.last + 1;
  }
  if (next <= kMaxCodePoint) out.m_ranges.push_back({next, kMaxCodePoint});
  return out;
}

// Walks both sorted lists side by side, so the cost is the sum of their lengths. The output comes
// out sorted and with its gaps, and needs no coalesce().
CharSet CharSet::intersected(const CharSet& other) const {
  CharSet out;
  size_t i = 0;
  size_t j = 0;
  while (i < m_ranges.size() && j < other.m_ranges.size()) {
    const Range& a = m_ranges[i];
    const Range& b = other.m_ranges[j];
    const char32_t lo = std::max(a.first, b.first);
    const char32_t hi = std::min(a.last, b.last);
    if (lo <= hi) out.m_ranges.push_back({lo, hi});
    // Steps past the range that ends first, since the other may still meet a later one. With
    // {1-10} and {2-3, 5-12}, 2-3 is emitted and left behind while 1-10 stays and then gives 5-10.
    if (a.last < b.last) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// Keeps what lies outside `other`: {1-9} minus {4-5} is {1-9} intersected with {0-3,
// 6-kMaxCodePoint}, giving {1-3, 6-9}.
CharSet CharSet::subtracted(const CharSet& other) const {
  return intersected(other.complemented());
}

// Binary search. As the ranges are sorted and disjoint, only the last one starting at or before c
// can hold it.
bool CharSet::contains(char32_t c) const noexcept {
  // The last range that starts at or before c.
  auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  // Either the set is empty or c comes before its first range.
  if (it == m_ranges.begin()) return false;
  --it;
  return c <= it->last;
}

// Maps one code point to one code point, independent of locale. The default option leaves out the
// Turkic mappings, so 'I' folds to 'i'.
char32_t simple_case_fold(char32_t c) noexcept {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// Takes out the code points that folding changes and puts their folded forms in: {A-C, a} shrinks
// to {a}, gains a, b and c, and ends as {a-c}. The loop runs over the whole fold table whatever
// the size of `set`.
CharSet case_folded(const CharSet& set) {
  const FoldTables& t = fold_tables();
  CharSet out = set.subtracted(t.changed_set);
  std::vector<char32_t> folded;
  for (const char32_t c : t.changed) {
    if (set.contains(c)) folded.push_back(simple_case_fold(c));
  }
  // Several code points can share a fold, as 'K' and the Kelvin sign U+212A both give 'k'; add_all
  // merges the duplicates.
  out.add_all(folded);
  return out;
}

// The code points that simple folding leaves alone, lowercase letters and uncased characters
// alike. The reference points into the static tables, so it stays valid after the call.
const CharSet& case_fold_fixed_points() { return fold_tables().fixed_points; }

// Resolves the name and value of a Unicode property, with an empty value standing for a lone name.
// On success `out` is replaced, not added to; on false it is unchanged.
bool unicode_property_set(std::string_view name, std::string_view value, CharSet& out) {
  if (!is_property_name_text(name)) return false;
  if (value.empty()) {
    // A lone name: a binary property, or a value of General_Category.
    if (is_binary_property(name)) return apply_alias(name, {}, out);
    // ICU's lookup wants a terminated string, which a string_view does not promise.
    const std::string n(name);
    // The mask form of the property knows groups such as "L" as well as single categories such as
    // "Lu". A script name alone, such as "Greek", is no category and is refused here; it needs
    // "Script" as its name.
    if (u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, n.c_str()) == UCHAR_INVALID_CODE) {
      return false;
    }
    return apply_alias("General_Category", name, out);
  }
  if (!is_property_name_text(value)) return false;
  // Only these three properties, under their long or short names, take a value. Anything else
  // falls through to false, even a binary property given one, such as "Alphabetic" with "Yes".
  if (name == "General_Category" || name == "gc")
    return apply_alias("General_Category", value, out);
  if (name == "Script" || name == "sc") return apply_alias("Script", value, out);
  if (name == "Script_Extensions" || name == "scx") {
    return apply_alias("Script_Extensions", value, out);
  }
  return false;
}

}  // namespace webapp::url::detail
