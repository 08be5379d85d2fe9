// The completion the access policy applies to the remote patterns it stores.
#include <string>
#include <string_view>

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

}  // namespace webapp::url
