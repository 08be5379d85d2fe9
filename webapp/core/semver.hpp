#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"

namespace webapp {

// A semantic version; pre-release and build metadata are kept as text.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH, each without a leading zero, then an
  // optional "-" pre-release and "+" build metadata of dot-separated identifiers.
  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  // Equal text, build metadata included.
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Which version comes first by semantic-version precedence: the three numbers, then a
// pre-release before the release itself (1.1.0-rc.1 < 1.1.0), pre-release identifiers one by
// one (numbers by value and before words, words in ASCII order, a shorter list first). Build
// metadata counts for nothing, so 1.0.0+a and 1.0.0+b are equivalent.
std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace webapp
