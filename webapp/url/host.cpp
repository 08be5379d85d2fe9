#include "webapp/url/host.hpp"

#include <exception>

#include "webapp/base/utf8.hpp"
#include "webapp/url/code_points.hpp"
#include "webapp/url/idna.hpp"
#include "webapp/url/ip_address.hpp"
#include "webapp/url/percent_encoding.hpp"

namespace webapp::url {
namespace {

Unexpected<ParseFailure> failure(const char* name) { return {ParseFailure{name}}; }

// The opaque-host parser.
Result<Host, ParseFailure> parse_opaque_host(std::string_view input) {
  // If input contains a forbidden host code point, host-invalid-code-point validation error,
  // return failure.
  for (const char c : input) {
    if (detail::is_forbidden_host_code_point(c)) return failure("host-invalid-code-point");
  }
  // Return the result of running UTF-8 percent-encode on input using the C0 control
  // percent-encode set. Nothing to encode is the empty host.
  if (input.empty()) return Host{Host::Kind::kEmpty, {}};
  return Host{Host::Kind::kOpaque, utf8_percent_encode(input, EncodeSet::kC0Control)};
}

}  // namespace

Result<Host, ParseFailure> parse_host_checked(std::string_view input, bool is_opaque);

Result<Host, ParseFailure> parse_host(std::string_view input, bool is_opaque) {
  try {
    return parse_host_checked(input, is_opaque);
  } catch (const std::exception&) {
    return failure("out-of-memory");
  }
}

Result<Host, ParseFailure> parse_host_checked(std::string_view input, bool is_opaque) {
  // If input starts with U+005B ([), then:
  if (!input.empty() && input.front() == '[') {
    // If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
    if (input.size() < 2 || input.back() != ']') return failure("IPv6-unclosed");
    // Return the result of IPv6 parsing input with its leading [ and trailing ] removed.
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Unexpected<ParseFailure>{std::move(address).error()};
    // Appended, not "[" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on inserting in front.
    const std::string inner = serialize_ipv6(*address);
    std::string bracketed;
    bracketed.reserve(inner.size() + 2);
    bracketed.append(1, '[').append(inner).append(1, ']');
    return Host{Host::Kind::kIpv6, std::move(bracketed)};
  }
  // If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return failure("host-missing");
  // Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  // input.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    if (!is_valid_utf8(decoded)) decoded = to_valid_utf8(decoded);
    domain = decoded;
  }
  // Let asciiDomain be the result of running domain parser with domain and false; if it is
  // failure, then return failure.
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return Unexpected<ParseFailure>{std::move(ascii_domain).error()};
  // If asciiDomain ends in a number, return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return Unexpected<ParseFailure>{std::move(address).error()};
    return Host{Host::Kind::kIpv4, serialize_ipv4(*address)};
  }
  return Host{Host::Kind::kDomain, std::move(*ascii_domain)};
}

}  // namespace webapp::url
