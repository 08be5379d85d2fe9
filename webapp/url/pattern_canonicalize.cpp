/*
 * Runs one URL component at a time through the URL parser, so that the text of a pattern ends up
 * encoded as it would be in a parsed URL. Most of the canonicalisers copy a dummy URL, start the
 * parser in the state for their component, and read the component back from the copy. process_init
 * builds on them: it starts from the defaults, fills gaps from the base URL, then overlays the
 * members the init gives. The protocol has to be settled first there, because the port and the
 * pathname are treated differently depending on it.
 */
#include "webapp/url/pattern_canonicalize.hpp"

#include "webapp/url/code_points.hpp"
#include "webapp/url/pattern_parser.hpp"
#include "webapp/url/scheme.hpp"
#include "webapp/url/url.hpp"
#include "webapp/url/url_parser.hpp"

namespace webapp::url::detail {
namespace {

// Create a dummy URL: the result of parsing "https://dummy.invalid/".
Url dummy_url() {
  // Parsed once and handed out by value, so that a caller can overwrite components without
  // changing what the next caller gets.
  static const Url dummy = *Url::parse("https://dummy.invalid/");
  return dummy;
}

// Starts the parser in `state` and lets it write into `url` in place. The parser's own failure
// name is dropped in favour of a message that quotes the value.
Result<void> run_override(std::string_view value, Url& url, ParserState state) {
  auto status = BasicUrlParser::run(value, nullptr, url, &state);
  if (!status) return fail("invalid URL pattern component: " + std::string(value));
  return {};
}

std::string process_base_url_string(std::string_view input, InitType type) {
  // If type is not "pattern" return input; otherwise escape it as a pattern string.
  if (type != InitType::kPattern) return std::string(input);
  // Base URL text is literal, but it is about to be read as a pattern. A path "/a+b" becomes
  // "/a\+b", since a bare "+" would be taken as a modifier.
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  // In a plain URL "\" and "{" are ordinary characters here, so just the slash counts.
  if (type == InitType::kUrl) return false;
  if (input.size() < 2) return false;
  // "\/" and "{/" start an absolute pathname pattern.
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  // Without this, the parser would be given "://dummy.invalid/", which has no scheme and fails.
  if (value.empty()) return std::string();
  // Parse value followed by "://dummy.invalid/" with the normal entry point: a state
  // override would bring in the protocol setter's restrictions.
  auto parsed = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return fail("invalid protocol pattern: " + std::string(value));
  return parsed->scheme();
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = dummy_url();
  // The setter does the encoding on the private copy; no parser status comes back, so this path
  // has no failure to report.
  dummy.set_username(value);
  return dummy.username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = dummy_url();
  dummy.set_password(value);
  return dummy.password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = dummy_url();
  if (auto r = run_override(value, dummy, ParserState::kHostname); !r) {
    return Unexpected<Error>{r.error()};
  }
  return dummy.hostname();
}

// Works character by character instead of calling the parser, since a pattern may supply a piece
// such as "[2001:DB8", which is no address by itself. That piece comes back as "[2001:db8";
// whether the whole forms an address is not checked.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    // Only ASCII hex digits, [, ] and : may appear.
    if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return fail("invalid IPv6 hostname pattern: " + std::string(value));
    }
    result += ascii_lower(c);
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  // The dummy's scheme is https, so it has to be replaced even when no protocol is given:
  // otherwise "443" would be dropped as the default port. With protocol "https" that is the wanted
  // result, an empty string.
  Url dummy = dummy_url();
  // The scheme lets the parser recognise and drop a default port.
  BasicUrlParser::set_scheme(dummy, protocol ? *protocol : std::string_view());
  if (auto r = run_override(value, dummy, ParserState::kPort); !r) {
    return Unexpected<Error>{r.error()};
  }
  return dummy.port();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // The parser would prepend a slash to a relative piece, and could collapse a leading dot
  // after it: prepend "/-" and take it off again.
  const bool leading_slash = value[0] == '/';
  // For "..", the parser gets "/-..", an ordinary segment, and removing two characters gives ".."
  // back. Given "/..", it would have resolved the dots away.
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url dummy = dummy_url();
  // The dummy was parsed with the path "/", and the path states append segments to what is there.
  BasicUrlParser::clear_path(dummy);
  const ParserState state = ParserState::kPathStart;
  (void)BasicUrlParser::run(modified, nullptr, dummy, &state);
  std::string result = dummy.pathname();
  // substr throws when its start is past the end, hence the length test.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = dummy_url();
  // The opaque path state appends to a string, so the dummy's list of segments has to be swapped
  // for an opaque path first.
  BasicUrlParser::set_path_opaque(dummy);
  if (auto r = run_override(value, dummy, ParserState::kOpaquePath); !r) {
    return Unexpected<Error>{r.error()};
  }
  return dummy.pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = dummy_url();
  // The query must be empty rather than null before the run, because the parser appends to it. The
  // same holds for the fragment in canonicalize_hash.
  BasicUrlParser::set_query(dummy, "");
  const ParserState state = ParserState::kQuery;
  (void)BasicUrlParser::run(value, nullptr, dummy, &state);
  return dummy.query().value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = dummy_url();
  BasicUrlParser::set_fragment(dummy, "");
  const ParserState state = ParserState::kFragment;
  (void)BasicUrlParser::run(value, nullptr, dummy, &state);
  return dummy.fragment().value_or(std::string());
}

bool hostname_pattern_is_ipv6(std::string_view input) {
  // Code points, but the ones looked at are ASCII.
  if (input.size() < 2) return false;
  // The bracket may stand alone, open a "{" group, or be escaped, as in "\[::1]".
  if (input[0] == '[') return true;
  if (input[0] == '{' && input[1] == '[') return true;
  if (input[0] == '\\' && input[1] == '[') return true;
  return false;
}

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& defaults) {
  UrlPatternInit result = defaults;
  // The base URL is folded into the other members below, so the result carries none, even when the
  // defaults had one.
  result.base_url.reset();
  const bool pattern = type == InitType::kPattern;

  std::optional<Url> base_url;
  if (init.base_url) {
    // The base URL supplies the components that are more specific than every one the init
    // gives (protocol, hostname, port, pathname, search, hash; and, for a URL to match,
    // username and password too).
    auto parsed = Url::parse(*init.base_url);
    if (!parsed) return fail("invalid base URL: " + *init.base_url);
    // Kept outside this block because a relative pathname is resolved against it further down.
    base_url = std::move(*parsed);
    const Url& base = *base_url;
    // Each test below adds the components that outrank the one being filled. An init with just a
    // pathname inherits protocol, hostname and port, but not search or hash.
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
    if (!pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_base_url_string(base.username(), type);
    }
    if (!pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = process_base_url_string(base.password(), type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(base.hostname(), type);
    }
    // A port is digits or empty, so there is nothing to escape.
    if (!init.protocol && !init.hostname && !init.port) result.port = base.port();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query().value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      result.hash = process_base_url_string(base.fragment().value_or(std::string()), type);
    }
  }

  const auto process = [&](const std::optional<std::string>& in, std::optional<std::string>& out,
                           Result<std::string> (*canonicalize)(std::string_view),
                           std::string_view strip_leading,
                           std::string_view strip_trailing) -> Result<void> {
    // An unset member leaves the default or inherited value in place, while a member set to an
    // empty string replaces it with an empty one.
    if (!in) return {};
    std::string_view value = *in;
    if (!strip_leading.empty() && !value.empty() && value.front() == strip_leading[0]) {
      value.remove_prefix(1);
    }
    if (!strip_trailing.empty() && !value.empty() && value.back() == strip_trailing[0]) {
      value.remove_suffix(1);
    }
    // A pattern still contains groups and modifiers, which the canonicalisers would encode as
    // text. It is stored as written.
    if (pattern) {
      out = std::string(value);
      return {};
    }
    auto canonical = canonicalize(value);
    if (!canonical) return Unexpected<Error>{std::move(canonical).error()};
    out = std::move(*canonical);
    return {};
  };

  // The protocol loses a single trailing ":", the search a leading "?", the hash a leading
  // "#".
  if (auto r = process(init.protocol, result.protocol, canonicalize_protocol, {}, ":"); !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = process(init.username, result.username, canonicalize_username, {}, {}); !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = process(init.password, result.password, canonicalize_password, {}, {}); !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = process(init.hostname, result.hostname, canonicalize_hostname, {}, {}); !r) {
    return Unexpected<Error>{r.error()};
  }
  // Read after the protocol has been processed, so it reflects the init, the base URL or the
  // defaults, in that order of preference.
  const std::string result_protocol = result.protocol.value_or(std::string());
  if (init.port) {
    if (pattern) {
      result.port = *init.port;
    } else {
      auto canonical = canonicalize_port(*init.port, result_protocol);
      if (!canonical) return Unexpected<Error>{std::move(canonical).error()};
      result.port = std::move(*canonical);
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is resolved against the base URL's path, up to its last "/".
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      // Escaped before joining, because the pathname it is joined to is pattern text. Escaping
      // adds no "/", so the split point stays the same.
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const size_t slash = base_path.rfind('/');
      // Base path "/a/b" and pathname "c" give "/a/c".
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (pattern) {
      result.pathname = std::move(pathname);
    } else {
      // A special scheme, or none at all, takes the hierarchical path canonicalisation.
      auto canonical = is_special_scheme(result_protocol) || result_protocol.empty()
                           ? canonicalize_pathname(pathname)
                           : canonicalize_opaque_pathname(pathname);
      if (!canonical) return Unexpected<Error>{std::move(canonical).error()};
      result.pathname = std::move(*canonical);
    }
  }
  if (auto r = process(init.search, result.search, canonicalize_search, "?", {}); !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = process(init.hash, result.hash, canonicalize_hash, "#", {}); !r) {
    return Unexpected<Error>{r.error()};
  }
  return result;
}

}  // namespace webapp::url::detail
