/*
 * Compiles a glob into a flat list of items, one per literal, "?", class or run of stars, and
 * matches text against it with an iterative walk. Pattern and text are both compared as code
 * points, so "?" takes a whole code point, not a byte. A malformed pattern is an error from
 * compile(), while text with invalid UTF-8 is repaired before it is matched.
 */
#include "webapp/url/glob.hpp"

#include <exception>

#include "webapp/base/utf8.hpp"
#include "webapp/url/code_points.hpp"

namespace webapp::url {

Result<Glob> Glob::compile(std::string_view pattern) {
  try {
    return compile_checked(pattern);
  } catch (const std::exception&) {
    return fail("glob pattern: out of memory");
  }
}

Result<Glob> Glob::compile_checked(std::string_view pattern) {
  if (!is_valid_utf8(pattern)) return fail("glob pattern is not valid UTF-8");
  Glob glob;
  glob.m_pattern = std::string(pattern);
  const std::u32string p = detail::to_code_points(pattern);
  for (size_t i = 0; i < p.size(); ++i) {
    Item item{};
    switch (p[i]) {
      case '*':
        // Runs of stars are one star.
        if (!glob.m_items.empty() && glob.m_items.back().kind == Item::Kind::kAnyRun) continue;
        item.kind = Item::Kind::kAnyRun;
        break;
      case '?':
        item.kind = Item::Kind::kAnyOne;
        break;
      case '\\':
        if (i + 1 == p.size()) return fail("glob pattern ends with a lone \\");
        item.kind = Item::Kind::kLiteral;
        item.literal = p[++i];
        break;
      case '[': {
        item.kind = Item::Kind::kClass;
        size_t j = i + 1;
        if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
          item.negated = true;
          ++j;
        }
        // A ] right after the opening (or after the negation) is a member, as in fnmatch.
        bool first = true;
        for (; j < p.size() && (p[j] != ']' || first); ++j, first = false) {
          char32_t lo = p[j];
          if (lo == '\\' && j + 1 < p.size()) lo = p[++j];
          char32_t hi = lo;
          // A "-" just before the closing "]" is a plain member, so "[a-]" holds "a" and "-".
          if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            hi = p[j + 2];
            if (hi == '\\' && j + 3 < p.size()) {
              hi = p[j + 3];
              ++j;
            }
            // Lands on the upper bound, which the loop then steps past; an escaped bound has
            // already added one for its backslash.
            j += 2;
            if (hi < lo) return fail("glob pattern has a range out of order: " + glob.m_pattern);
          }
          item.ranges.push_back(Range{lo, hi});
        }
        if (j >= p.size()) return fail("glob pattern has an unclosed [: " + glob.m_pattern);
        // Leaves i on the "]", and the outer loop steps past it.
        i = j;
        break;
      }
      default:
        item.kind = Item::Kind::kLiteral;
        item.literal = p[i];
        break;
    }
    glob.m_items.push_back(std::move(item));
  }
  return glob;
}

bool Glob::item_matches_one(const Item& item, char32_t c) const {
  switch (item.kind) {
    case Item::Kind::kLiteral:
      return c == item.literal;
    case Item::Kind::kAnyOne:
      return true;
    case Item::Kind::kClass: {
      bool in = false;
      for (const Range& r : item.ranges) in = in || (c >= r.first && c <= r.last);
      return in != item.negated;
    }
    // matches_checked() handles stars itself before it calls this.
    case Item::Kind::kAnyRun:
      return false;
  }
  return false;
}

bool Glob::matches(std::string_view text) const {
  try {
    return matches_checked(text);
  } catch (const std::exception&) {
    // An exception, such as running out of memory, counts as no match.
    return false;
  }
}

bool Glob::matches_checked(std::string_view text) const {
  const std::u32string t =
      detail::to_code_points(is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text));
  // The classic two-pointer walk: on a mismatch, go back to the last star and let it take
  // one more character. Linear in practice, never recursive.
  size_t ti = 0;
  size_t pi = 0;
  // npos means that no star has been passed yet, so a mismatch is final.
  size_t star_pi = std::string::npos;
  size_t star_ti = 0;
  while (ti < t.size()) {
    if (pi < m_items.size() && m_items[pi].kind == Item::Kind::kAnyRun) {
      star_pi = pi++;
      star_ti = ti;
    } else if (pi < m_items.size() && item_matches_one(m_items[pi], t[ti])) {
      ++pi;
      ++ti;
    } else if (star_pi != std::string::npos) {
      // For "*ab" on "aab", the "b" fails at index 1; star_ti becomes 1 and "ab" is tried again
      // from there. Only the last star needs retrying, since it can absorb whatever an earlier one
      // would.
      pi = star_pi + 1;
      ti = ++star_ti;
    } else {
      return false;
    }
  }
  while (pi < m_items.size() && m_items[pi].kind == Item::Kind::kAnyRun) ++pi;
  // Items left over other than trailing stars mean that the text ended too soon, so "ab" does not
  // match "a".
  return pi == m_items.size();
}

}  // namespace webapp::url
