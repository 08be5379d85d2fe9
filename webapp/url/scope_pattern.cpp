// The completion the access policy applies to the remote patterns it stores.
#include <string>
#include <string_view>

#include "webapp/url/pattern_parser.hpp"
#include "webapp/url/url.hpp"
#include "webapp/url/url_pattern.hpp"

namespace webapp::url {

Result<UrlPattern> compile_scope_pattern(std::string_view pattern) {
  auto init = parse_constructor_string(pattern);
  if (!init) return Unexpected<Error>{std::move(init).error()};
  // The stored patterns name only a scheme and a host: every path, query and fragment on that
  // host is in scope. A missing or empty query or fragment becomes "*"; so does a missing or
  // empty path, or the path "/".
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->protocol) return fail("a scope pattern names a scheme: " + std::string(pattern));
  return UrlPattern::create(*init);
}

Result<UrlPattern> compile_origin_pattern(const Url& url) {
  if (!url.has_host() || url.hostname().empty()) {
    return fail("a URL without a host has no origin to allow: " + url.href());
  }
  // The parts are taken as text, never as pattern syntax: a host may hold "*" or "+".
  UrlPatternInit init;
  init.protocol = detail::escape_pattern_string(url.scheme());
  init.hostname = detail::escape_pattern_string(url.hostname());
  init.port = url.port();
  init.pathname = "*";
  init.search = "*";
  init.hash = "*";
  return UrlPattern::create(init);
}

}  // namespace webapp::url
