#pragma once
// The regular expressions URL patterns are made of: ECMAScript RegExp syntax with the v flag
// (Unicode sets), optionally case-insensitive, matched the way RegExpBuiltinExec does from
// index 0.
//
// Why our own engine: libstdc++'s std::regex recurses once per input character and
// overflows the stack on inputs of some tens of thousands of characters, and a page decides
// the length of its own URL. ICU's regex would need the icu-i18n library and reads ICU's
// syntax, not ECMAScript's (`\H`, `$` before a final newline, Unicode `\d` and `\w`). This one
// compiles a pattern once into a program for a Pike VM: matching runs every alternative in
// step, one pass over the input, on the heap, in time linear in the input for patterns
// without lookaround. Lookarounds are memoised per position, with a step budget past which
// the match fails. Backreferences are not supported: they would need backtracking, and
// the URL Pattern grammar cannot form capture groups they could refer to anyway.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"

namespace webapp::url {

namespace detail {
struct Program;
}

class Regex {
 public:
  // Group i of a match, or nullopt where group i took no part (undefined).
  using Captures = std::vector<std::optional<std::string>>;

  static Result<Regex> compile(std::string_view pattern, bool ignore_case = false);

  // The match, group 0 first; nullopt when there is none.
  std::optional<Captures> exec(std::string_view input) const;
  bool test(std::string_view input) const;
  // The number of capture groups, group 0 not counted.
  size_t capture_count() const;

 private:
  explicit Regex(std::shared_ptr<const detail::Program> program) : m_program(std::move(program)) {}
  std::optional<Captures> exec_checked(std::string_view input) const;
  bool test_checked(std::string_view input) const;
  std::shared_ptr<const detail::Program> m_program;
};

}  // namespace webapp::url
