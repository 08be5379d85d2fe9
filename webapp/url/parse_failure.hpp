#pragma once

#include <string>

namespace webapp::url {

// Why a URL did not parse: the name of the validation error that ended parsing, as the
// URL Standard spells it ("missing-scheme-non-relative-URL", "port-invalid", ...). It is
// meant to be shown as is, after a short prefix that says which setting was wrong.
struct ParseFailure {
  std::string name;
  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

}  // namespace webapp::url
