#pragma once
// IPv4 and IPv6 addresses: the parsers and serialisers of the URL Standard.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/url/parse_failure.hpp"

namespace webapp::url {

using Ipv6Address = std::array<uint16_t, 8>;

// The ends in a number checker, for a non-empty ASCII domain.
bool ends_in_a_number(std::string_view input) noexcept;

Result<uint32_t, ParseFailure> parse_ipv4(std::string_view input);
Result<Ipv6Address, ParseFailure> parse_ipv6(std::string_view input);

std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace webapp::url
