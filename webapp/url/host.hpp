#pragma once
// Hosts: the host parser and the host serialiser of the URL Standard.

#include <cstdint>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/url/parse_failure.hpp"

namespace webapp::url {

// A parsed host, kept in its serialised form (hosts compare equal when their
// serialisations do): "example.com", "127.0.0.1", "[::1]", "a%20b", "".
struct Host {
  enum class Kind : uint8_t { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };
  Kind kind = Kind::kEmpty;
  std::string serialized;
  friend bool operator==(const Host&, const Host&) = default;
};

// The host parser. `input` is UTF-8; `is_opaque` is true for URLs that are not special.
Result<Host, ParseFailure> parse_host(std::string_view input, bool is_opaque);

}  // namespace webapp::url
