/*
 * Compiles URL patterns and matches URLs against them, one regular expression for each of eight
 * components. Creation checks the length, turns a constructor string or a dictionary into one
 * init, repairs its UTF-8, fills the gaps and compiles the components in a fixed order, because
 * the pathname's rules depend on the compiled protocol. Matching splits its input into the same
 * eight strings, and all eight must match. The compiled pattern is held through a pointer to
 * const, so matching and the getters only read it. Failures while creating come back as errors;
 * failures while matching count as no match.
 */
#include "webapp/url/url_pattern.hpp"

#include <exception>

#include "webapp/base/utf8.hpp"
#include "webapp/url/pattern_canonicalize.hpp"
#include "webapp/url/scheme.hpp"
#include "webapp/url/url.hpp"
#include "webapp/url/url_pattern_internal.hpp"

namespace webapp::url {
namespace detail {

// The part list is the single source for both the regular expression and the pattern string, so
// the two describe the same pattern. The callback and the options decide how this component's text
// is encoded and split, so callers must pass the pair that belongs to the component.
Result<Component> compile_component(std::string_view input, const EncodingCallback& callback,
                                    const PatternOptions& options) {
  // Let part list be the result of running parse a pattern string given input, options, and
  // encoding callback.
  auto parts = parse_pattern_string(input, options, callback);
  if (!parts) return Unexpected<Error>{std::move(parts).error()};
  RegexAndNames generated = generate_regex_and_names(*parts, options);
  // Let regular expression be RegExpCreate(regular expression string, flags), flags being
  // "vi" or "v"; a syntax error becomes a TypeError.
  auto regex = Regex::compile(generated.regex, options.ignore_case);
  if (!regex) return Unexpected<Error>{std::move(regex).error()};
  Component component;
  // Rebuilt from the parts rather than copied from the input, so the getters return a normalised
  // spelling that can differ from what was written.
  component.pattern_string = generate_pattern_string(*parts, options);
  component.regex = std::move(*regex);
  // The names must stay in the order of the regular expression's capture groups: component_result
  // pairs them by position.
  component.group_names = std::move(generated.names);
  for (const Part& part : *parts) {
    if (part.type == PartType::kRegexp) component.has_regexp_groups = true;
  }
  return component;
}

// The protocol is itself a pattern, so it can't be compared with a scheme as text; each special
// scheme is run through its regular expression instead. For example "http{s}?" matches "http", and
// the wildcard "*" already matches "ftp". The component must have been compiled first.
bool protocol_component_matches_special_scheme(const Component& protocol) {
  for (const std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.regex->test(scheme)) return true;
  }
  return false;
}

namespace {

// The components of a URL to match, in the order of the standard.
struct Inputs {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Works on a copy, so the caller's init stays as it was. Absent fields stay absent, which matters
// later: absence means a wildcard or an inherited value, while an empty string is a value of its
// own.
UrlPatternInit repaired(const UrlPatternInit& init) {
  // The standard's strings are USVStrings: ill-formed UTF-8 reads as U+FFFD.
  UrlPatternInit out = init;
  for (std::optional<std::string>* f :
       {&out.protocol, &out.username, &out.password, &out.hostname, &out.port, &out.pathname,
        &out.search, &out.hash, &out.base_url}) {
    if (*f && !is_valid_utf8(**f)) **f = to_valid_utf8(**f);
  }
  return out;
}

UrlPatternComponentResult component_result(const Component& component, std::string input,
                                           const Regex::Captures& captures) {
  // Create a component match result: group i is named by the group name list's (i - 1)th
  // entry.
  UrlPatternComponentResult result;
  result.input = std::move(input);
  // Capture 0 is the whole match, so the groups start at 1. With names {"id"} and captures
  // {"/books/7", "7"}, the one group stored is ("id", "7").
  for (size_t index = 1; index <= component.group_names.size(); ++index) {
    // Stays empty when there is no capture for the name, so a caller can tell a group that took no
    // part from one that matched an empty string.
    std::optional<std::string> value;
    if (index < captures.size()) value = captures[index];
    result.groups.emplace_back(component.group_names[index - 1], std::move(value));
  }
  return result;
}

// Builds the whole pattern or nothing: the first component that fails to compile ends the work
// with its error, and the half-filled pattern is dropped.
Result<std::shared_ptr<const CompiledPattern>> create_pattern(const UrlPatternInit& init,
                                                              UrlPatternOptions options) {
  // Let processedInit be the result of process a URLPatternInit given init, "pattern", and
  // null for every component.
  auto processed_result = process_init(init, InitType::kPattern, UrlPatternInit{});
  if (!processed_result) return Unexpected<Error>{std::move(processed_result).error()};
  UrlPatternInit& processed = *processed_result;
  // A component left out is the wildcard "*".
  for (std::optional<std::string>* f :
       {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
        &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    // Tests presence, not emptiness: a component given as "" stays "" and matches only an empty
    // value. This has to follow process_init, so that values it filled in aren't replaced by the
    // wildcard.
    if (!*f) *f = "*";
  }
  // If processedInit's protocol is a special scheme and its port is that scheme's default
  // port in radix-10, then set the port to the empty string.
  if (is_special_scheme(*processed.protocol)) {
    const auto port = default_port(*processed.protocol);
    // A parsed URL reports its scheme's default port as an empty string, so a pattern of "https"
    // with port "443" would otherwise match no parsed URL. The protocol is compared as plain text
    // here: "http{s}?" is not a special scheme, and its port is kept.
    if (port && *processed.port == std::to_string(*port)) processed.port = std::string();
  }

  auto pattern = std::make_shared<CompiledPattern>();
  // Writes to the output component only on success, and reduces the result to success or error so
  // that the calls below share one form.
  const auto compile = [](const std::string& input, const EncodingCallback& callback,
                          const PatternOptions& opts, Component& out) -> Result<void> {
    auto component = compile_component(input, callback, opts);
    if (!component) return Unexpected<Error>{std::move(component).error()};
    out = std::move(*component);
    return {};
  };
  const PatternOptions defaults = default_options();
  const EncodingCallback port_callback = [](std::string_view v) { return canonicalize_port(v); };
  if (auto r = compile(*processed.protocol, canonicalize_protocol, defaults, pattern->protocol);
      !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = compile(*processed.username, canonicalize_username, defaults, pattern->username);
      !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = compile(*processed.password, canonicalize_password, defaults, pattern->password);
      !r) {
    return Unexpected<Error>{r.error()};
  }
  // Chosen from the pattern's text before compiling, since the parser needs the callback while it
  // reads the pattern.
  const EncodingCallback hostname_callback = hostname_pattern_is_ipv6(*processed.hostname)
                                                 ? EncodingCallback(canonicalize_ipv6_hostname)
                                                 : EncodingCallback(canonicalize_hostname);
  if (auto r =
          compile(*processed.hostname, hostname_callback, hostname_options(), pattern->hostname);
      !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = compile(*processed.port, port_callback, defaults, pattern->port); !r) {
    return Unexpected<Error>{r.error()};
  }
  // Case is ignored only in the pathname, search and hash. The five components above were compiled
  // with options that don't take the caller's ignore_case.
  PatternOptions compile_options = defaults;
  compile_options.ignore_case = options.ignore_case;
  // Needs the protocol compiled above. If it can match a special scheme, the pathname is treated
  // as a path of segments; otherwise, as with "data", it is treated as opaque text. A protocol
  // left out is "*", so it takes the first branch.
  if (protocol_component_matches_special_scheme(pattern->protocol)) {
    PatternOptions path_options = pathname_options();
    path_options.ignore_case = options.ignore_case;
    if (auto r =
            compile(*processed.pathname, canonicalize_pathname, path_options, pattern->pathname);
        !r) {
      return Unexpected<Error>{r.error()};
    }
  } else if (auto r = compile(*processed.pathname, canonicalize_opaque_pathname, compile_options,
                              pattern->pathname);
             !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = compile(*processed.search, canonicalize_search, compile_options, pattern->search);
      !r) {
    return Unexpected<Error>{r.error()};
  }
  if (auto r = compile(*processed.hash, canonicalize_hash, compile_options, pattern->hash); !r) {
    return Unexpected<Error>{r.error()};
  }
  return std::shared_ptr<const CompiledPattern>(std::move(pattern));
}

}  // namespace
}  // namespace detail

using detail::Component;

namespace {

// Patterns are written by people; the constructor string parser rereads the rest of the
// pattern at every unclosed "(", so the length is bounded to keep that quick.
constexpr size_t kMaxPatternLength = 8192;

// The limit counts bytes, not characters, and is inclusive: 8192 bytes pass and 8193 are refused.
// In a dictionary each component is measured by itself, not their sum.
bool too_long(const UrlPatternInput& input) {
  if (const std::string* s = std::get_if<std::string>(&input)) return s->size() > kMaxPatternLength;
  const UrlPatternInit& init = std::get<UrlPatternInit>(input);
  for (const std::optional<std::string>* f :
       {&init.protocol, &init.username, &init.password, &init.hostname, &init.port, &init.pathname,
        &init.search, &init.hash}) {
    if (*f && (*f)->size() > kMaxPatternLength) return true;
  }
  return false;
}

}  // namespace

// Both create overloads come through here, so the length check runs before any parsing. Anything
// thrown as a std::exception becomes an error result, so callers have only the Result to check.
Result<UrlPattern> UrlPattern::create_from_input(const UrlPatternInput& input,
                                                 std::optional<std::string_view> base_url,
                                                 UrlPatternOptions options) {
  if (too_long(input)) {
    return fail("invalid URL pattern: longer than " + std::to_string(kMaxPatternLength) + " bytes");
  }
  try {
    return create_checked(input, base_url, options);
  } catch (const std::exception&) {
    return fail("invalid URL pattern: out of memory");
  }
}

Result<UrlPattern> UrlPattern::create_checked(const UrlPatternInput& input,
                                              std::optional<std::string_view> base_url,
                                              UrlPatternOptions options) {
  UrlPatternInit init;
  if (const std::string* pattern = std::get_if<std::string>(&input)) {
    // Set init to the result of parse a constructor string given input.
    auto parsed = parse_constructor_string(*pattern);
    if (!parsed) return Unexpected<Error>{std::move(parsed).error()};
    // The protocol is tested before the base URL is stored. So "/books/:id" alone is an error,
    // while the same text with a base URL goes on to process_init, which receives the base in the
    // init.
    init = std::move(*parsed);
    // If baseURL is null and init's protocol does not exist, then throw a TypeError.
    if (!base_url && !init.protocol) {
      return fail("invalid URL pattern: a relative pattern needs a base URL: " + *pattern);
    }
    if (base_url) init.base_url = std::string(*base_url);
  } else {
    // An init dictionary brings its own base URL.
    if (base_url) return fail("invalid URL pattern: a base URL goes inside the init dictionary");
    init = std::get<UrlPatternInit>(input);
  }
  // The repair comes after the base URL is stored, so it covers that string too.
  auto compiled = detail::create_pattern(detail::repaired(init), options);
  if (!compiled) return Unexpected<Error>{std::move(compiled).error()};
  return UrlPattern(std::move(*compiled));
}

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  return create_from_input(UrlPatternInput(std::string(pattern)), base_url, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  return create_from_input(UrlPatternInput(init), std::nullopt, options);
}

// A false return can leave the result partly filled, so callers must discard it, as match and exec
// do.
bool UrlPattern::matches(const UrlPatternInput& input, std::optional<std::string_view> base_url,
                         UrlPatternResult* result) const {
  // Out of memory on a page's URL is no match: the access check refuses.
  try {
    return matches_checked(input, base_url, result);
  } catch (const std::exception&) {
    return false;
  }
}

bool UrlPattern::matches_checked(const UrlPatternInput& input,
                                 std::optional<std::string_view> base_url,
                                 UrlPatternResult* result) const {
  detail::Inputs values;
  if (const UrlPatternInit* init = std::get_if<UrlPatternInit>(&input)) {
    // Process the init as a URL to match, starting from empty strings; if that throws, no
    // match.
    UrlPatternInit empty;
    for (std::optional<std::string>* f :
         {&empty.protocol, &empty.username, &empty.password, &empty.hostname, &empty.port,
          &empty.pathname, &empty.search, &empty.hash}) {
      *f = std::string();
    }
    auto applied = detail::process_init(detail::repaired(*init), detail::InitType::kUrl, empty);
    if (!applied) return false;
    // The dereferences need all eight values to be present, which is why the defaults above are
    // empty strings and not absent ones.
    values = {*applied->protocol, *applied->username, *applied->password, *applied->hostname,
              *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
  } else {
    const std::string& text = std::get<std::string>(input);
    Result<Url, ParseFailure> url = base_url ? Url::parse(text, *base_url) : Url::parse(text);
    if (!url) return false;
    // A missing query or fragment becomes an empty string, so patterns can't tell it from one that
    // is present but empty.
    values = {url->scheme(),
              url->username(),
              url->password(),
              url->hostname(),
              url->port(),
              url->pathname(),
              url->query().value_or(std::string()),
              url->fragment().value_or(std::string())};
  }
  const detail::CompiledPattern& p = *m_compiled;
  // The order here must be the same as in the outputs array below, because the two are walked
  // together by index.
  const std::pair<const Component*, std::string*> pairs[] = {
      {&p.protocol, &values.protocol}, {&p.username, &values.username},
      {&p.password, &values.password}, {&p.hostname, &values.hostname},
      {&p.port, &values.port},         {&p.pathname, &values.pathname},
      {&p.search, &values.search},     {&p.hash, &values.hash}};
  // Without a result to fill, a plain test is enough: no captures are built, and the first
  // mismatch ends the loop.
  if (result == nullptr) {
    for (const auto& [component, value] : pairs) {
      if (!component->regex->test(*value)) return false;
    }
    return true;
  }
  UrlPatternComponentResult* outputs[] = {&result->protocol, &result->username, &result->password,
                                          &result->hostname, &result->port,     &result->pathname,
                                          &result->search,   &result->hash};
  size_t i = 0;
  for (const auto& [component, value] : pairs) {
    auto captures = component->regex->exec(*value);
    // Outputs of the components before this one have already been written by now.
    if (!captures) return false;
    *outputs[i++] = detail::component_result(*component, std::move(*value), *captures);
  }
  // Recorded only once everything has matched. The inputs are appended rather than replaced, so
  // the result should be a fresh one. A base URL is added only beside a string input.
  result->inputs.push_back(input);
  if (base_url && std::holds_alternative<std::string>(input)) {
    result->inputs.emplace_back(std::string(*base_url));
  }
  return true;
}

// Keeps two outcomes apart: misuse is an error, while an input that doesn't match is a success
// holding an empty optional. A URL that can't be parsed belongs to the second kind.
Result<std::optional<UrlPatternResult>> UrlPattern::match(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
  // If input is a URLPatternInit and baseURLString was given, throw a TypeError.
  if (std::holds_alternative<UrlPatternInit>(input) && base_url) {
    return fail("a base URL goes inside the init dictionary");
  }
  UrlPatternResult result;
  if (!matches(input, base_url, &result)) return std::optional<UrlPatternResult>();
  return std::optional<UrlPatternResult>(std::move(result));
}

// The null result selects the path that only tests.
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  return matches(UrlPatternInput(std::string(input)), base_url, nullptr);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
  return matches(UrlPatternInput(input), std::nullopt, nullptr);
}

// Unlike match, this has no error to report: an unparsable URL and a mismatch both give nullopt.
std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
  UrlPatternResult result;
  if (!matches(UrlPatternInput(std::string(input)), base_url, &result)) return std::nullopt;
  return result;
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  UrlPatternResult result;
  if (!matches(UrlPatternInput(input), std::nullopt, &result)) return std::nullopt;
  return result;
}

// These return the normalised pattern strings, not the text given at creation: a component left
// out reads "*", and a default port that was dropped reads as empty. The references stay valid as
// long as the compiled pattern lives.
const std::string& UrlPattern::protocol() const { return m_compiled->protocol.pattern_string; }
const std::string& UrlPattern::username() const { return m_compiled->username.pattern_string; }
const std::string& UrlPattern::password() const { return m_compiled->password.pattern_string; }
const std::string& UrlPattern::hostname() const { return m_compiled->hostname.pattern_string; }
const std::string& UrlPattern::port() const { return m_compiled->port.pattern_string; }
const std::string& UrlPattern::pathname() const { return m_compiled->pathname.pattern_string; }
const std::string& UrlPattern::search() const { return m_compiled->search.pattern_string; }
const std::string& UrlPattern::hash() const { return m_compiled->hash.pattern_string; }

// True as soon as one component contains a part of type kRegexp, as noted when it was compiled.
bool UrlPattern::has_regexp_groups() const {
  const detail::CompiledPattern& p = *m_compiled;
  for (const Component* c : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port,
                             &p.pathname, &p.search, &p.hash}) {
    if (c->has_regexp_groups) return true;
  }
  return false;
}

}  // namespace webapp::url
