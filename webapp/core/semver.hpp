#pragma once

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

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace webapp
