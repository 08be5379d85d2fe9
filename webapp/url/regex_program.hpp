#pragma once
// The regular-expression engine's syntax tree and compiled program. Internal.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"
#include "webapp/url/char_set.hpp"

namespace webapp::url::detail {

struct RegexNode {
  enum class Kind : uint8_t {
    kEmpty,
    kChar,      // one code point (already case-folded when the pattern ignores case)
    kSet,       // a character class
    kAny,       // . : every code point but a line terminator
    kSequence,  // children in order
    kAlternation,
    kGroup,   // capture >= 0 for a capturing group
    kRepeat,  // min..max (max < 0: unbounded), greedy or lazy
    kBegin,   // ^
    kEnd,     // $
    kWordBoundary,
    kNotWordBoundary,
    kLookaround,  // behind and negated say which
  };
  Kind kind = Kind::kEmpty;
  char32_t ch = 0;
  CharSet set;
  int capture = -1;
  int min = 0;
  int max = 0;
  bool greedy = true;
  bool behind = false;
  bool negated = false;
  std::vector<std::unique_ptr<RegexNode>> children;
};

struct ParsedRegex {
  std::unique_ptr<RegexNode> root;
  int capture_count = 0;  // capturing groups, group 0 not counted
};

// Parses ECMAScript pattern text (UTF-8) with the v flag. Errors name the problem.
Result<ParsedRegex> parse_regex(std::string_view pattern, bool ignore_case);

struct Instruction {
  enum class Op : uint8_t {
    kChar,  // a: code point
    kSet,   // a: index into sets
    kAny,
    kSplit,  // try a, then b
    kJump,   // a
    kSave,   // a: capture slot
    kBegin,
    kEnd,
    kWordBoundary,
    kNotWordBoundary,
    kLook,  // a: index into looks
    // An iteration of a quantifier beyond its minimum may not match the empty string:
    // kMark starts such an iteration of the loop at nesting level a, kCheck ends it and
    // fails unless the thread consumed input since.
    kMark,
    kCheck,
    kMatch,
  };
  Op op;
  uint32_t a = 0;
  uint32_t b = 0;
};

struct Program;

struct Lookaround {
  std::shared_ptr<const Program> program;  // runs backwards for a lookbehind
  bool behind = false;
  bool negated = false;
};

struct Program {
  std::vector<Instruction> code;
  // The number of checked loop iterations each instruction lies inside.
  std::vector<uint32_t> loop_depth;
  uint32_t max_loop_depth = 0;
  std::vector<CharSet> sets;
  std::vector<Lookaround> looks;
  size_t slots = 0;       // 2 per group, group 0 included; 0 for lookaround programs
  bool anchored = false;  // starts with ^: no match can start after position 0
  bool ignore_case = false;
  size_t total_size() const;  // instructions here and in every lookaround
};

Result<std::shared_ptr<const Program>> compile_regex(const ParsedRegex& parsed, bool ignore_case);

}  // namespace webapp::url::detail
