#pragma once
// URL patterns after the WHATWG URL Pattern Standard: the constructor string and the
// init-dictionary forms, a base URL, ignoreCase, and test/exec with groups.
//
// A UrlPattern is immutable once made. Copies share the compiled matchers, and the const
// methods may be called from several threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "webapp/base/result.hpp"

namespace webapp::url {

struct UrlPatternOptions {
  bool ignore_case = false;
};

// The URLPatternInit dictionary: a member that is not set is std::nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
      base_url;
  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

// What test() and exec() accept: a URL string or an init dictionary.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
  std::string input;
  // Group name to value, in the order the pattern names them; std::nullopt where the group
  // took no part in the match (JavaScript's undefined).
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  // The arguments of the match: the input, then the base URL string if one was given.
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class Url;

namespace detail {
struct CompiledPattern;
}

class UrlPattern {
 public:
  // new URLPattern(pattern, baseURL?, options)
  static Result<UrlPattern> create(std::string_view pattern,
                                   std::optional<std::string_view> base_url = {},
                                   UrlPatternOptions options = {});
  // new URLPattern(init, options)
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});
  // The general form, for either kind of input: an init dictionary together with a base URL
  // is an error.
  static Result<UrlPattern> create_from_input(const UrlPatternInput& input,
                                              std::optional<std::string_view> base_url,
                                              UrlPatternOptions options);

  bool test(std::string_view input, std::optional<std::string_view> base_url = {}) const;
  bool test(const UrlPatternInit& input) const;
  std::optional<UrlPatternResult> exec(std::string_view input,
                                       std::optional<std::string_view> base_url = {}) const;
  std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;
  // The general form of test/exec: an init dictionary together with a base URL is an error
  // (the TypeError of the standard); otherwise the result of exec.
  Result<std::optional<UrlPatternResult>> match(const UrlPatternInput& input,
                                                std::optional<std::string_view> base_url) const;

  // The normalised pattern string of each component.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

 private:
  explicit UrlPattern(std::shared_ptr<const detail::CompiledPattern> compiled)
      : m_compiled(std::move(compiled)) {}
  static Result<UrlPattern> create_checked(const UrlPatternInput& input,
                                           std::optional<std::string_view> base_url,
                                           UrlPatternOptions options);
  // Whether the pattern matches, filling `result` when it is not null. Never throws.
  bool matches(const UrlPatternInput& input, std::optional<std::string_view> base_url,
               UrlPatternResult* result) const;
  bool matches_checked(const UrlPatternInput& input, std::optional<std::string_view> base_url,
                       UrlPatternResult* result) const;

  std::shared_ptr<const detail::CompiledPattern> m_compiled;
};

// The constructor string parser on its own: the init dictionary a pattern string stands for.
Result<UrlPatternInit> parse_constructor_string(std::string_view pattern);

// The completion the access policy applies to its stored remote patterns, which name only a
// scheme and a host: a missing or empty query or fragment becomes "*", and a missing or empty
// path, or the path "/", becomes "*". The completed pattern is then compiled.
Result<UrlPattern> compile_scope_pattern(std::string_view pattern);

// The pattern of exactly one origin: `url`'s scheme, host and port (none: the scheme's
// default port only), with every user, path, query and fragment. Fails for a URL without a
// host, whose origin is opaque.
Result<UrlPattern> compile_origin_pattern(const Url& url);

}  // namespace webapp::url
