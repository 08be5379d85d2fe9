/*
 * Turns version text into three numbers and two kept strings, writes it back, and ranks two
 * versions. Parsing peels the text from its end: build metadata, then pre-release, then the three
 * numbers, and the first part that breaks a rule fails the whole parse. The ranking splits the
 * pre-release text again and relies on the checks made while parsing, so fields filled in by hand
 * must keep the same rules.
 */
#include "webapp/core/semver.hpp"

#include <charconv>
#include <vector>

namespace webapp {
namespace {

// The whole part must be consumed: "0" passes, while "01", "3x", a sign or a value beyond 64 bits
// is refused.
bool parse_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  const auto* end = part.data() + part.size();
  auto [ptr, ec] = std::from_chars(part.data(), end, out);
  return ec == std::errc() && ptr == end;
}

bool all_digits(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// The dot-separated identifiers of `text`; an empty text has none.
std::vector<std::string_view> identifiers(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    out.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Numeric identifiers compare by value: the longer digit string (none has a leading zero)
// is the larger, so no number needs to fit in an integer.
std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // So 9 comes before 10: one digit against two. With equal lengths, text order is also numeric
    // order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

// The flag is set for pre-releases only: "-01" is refused but "+01" is accepted. "0a" passes in
// both, since it is not all digits.
bool valid_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const auto id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    if (numbers_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return false;
    }
    for (char c : id) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  auto core = text;
  // The "+" is cut first because build metadata may itself hold "-": 1.0.0+a-b has no pre-release.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("invalid build metadata");
    core = core.substr(0, plus);
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail("invalid pre-release");
    core = core.substr(0, dash);
  }
  const size_t d1 = core.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || !parse_number(core.substr(0, d1), v.major) ||
      !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch)) {
    return fail("invalid version: " + std::string(text));
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) s += '-' + pre_release;
  if (!build.empty()) s += '+' + build;
  return s;
}

std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A release comes after all of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // False orders before true, so the version with a pre-release is the lesser; two releases are
    // equivalent.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto left = identifiers(a.pre_release);
  const auto right = identifiers(b.pre_release);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (const auto order = compare_identifier(left[i], right[i]); order != 0) return order;
  }
  // Reached when all shared identifiers tie: alpha comes before alpha.1.
  return left.size() <=> right.size();
}

}  // namespace webapp
