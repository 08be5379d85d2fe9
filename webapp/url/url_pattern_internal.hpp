#pragma once
// The compiled form of a URL pattern. Internal.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"
#include "webapp/url/pattern_parser.hpp"
#include "webapp/url/regex.hpp"

namespace webapp::url::detail {

struct Component {
  std::string pattern_string;
  std::optional<Regex> regex;
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
};

struct CompiledPattern {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

// Compile a component: parse the pattern string, generate and compile its regular
// expression, and generate the normalised pattern string.
Result<Component> compile_component(std::string_view input, const EncodingCallback& callback,
                                    const PatternOptions& options);

// Protocol component matches a special scheme.
bool protocol_component_matches_special_scheme(const Component& protocol);

}  // namespace webapp::url::detail
