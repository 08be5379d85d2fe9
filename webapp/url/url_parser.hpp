#pragma once
// The basic URL parser's state machine. Internal: the URL setters and the URL pattern
// canonicalisation run it with a state override on an existing URL.

#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/url/parse_failure.hpp"

namespace webapp::url {

class Url;

namespace detail {

enum class ParserState : unsigned char {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

class BasicUrlParser {
 public:
  // Runs the basic URL parser on `input` with `base` (may be null), filling `url`, which is
  // a new URL unless `state_override` is given. Failure carries the validation error that
  // ended parsing.
  static Result<void, ParseFailure> run(std::string_view input, const Url* base, Url& url,
                                        const ParserState* state_override);

  // Direct access to a URL's record, for the pattern canonicalisation's dummy URLs.
  static void set_scheme(Url& url, std::string_view scheme);
  static void set_path_opaque(Url& url);  // the path becomes the empty opaque path
  static void clear_path(Url& url);       // the path becomes the empty list
  static void set_query(Url& url, std::string_view query);
  static void set_fragment(Url& url, std::string_view fragment);
};

}  // namespace detail
}  // namespace webapp::url
