// The ECMAScript pattern grammar with the u and v flags (UnicodeMode, UnicodeSetsMode and
// NamedCaptureGroups all true), as RegExpCreate reads the patterns URL patterns generate.
#include <unicode/uchar.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/utf8.hpp"
#include "webapp/url/code_points.hpp"
#include "webapp/url/regex_program.hpp"

namespace webapp::url::detail {
namespace {

using Node = RegexNode;
using NodePtr = std::unique_ptr<RegexNode>;

// Deep enough for any pattern a person writes; shallow enough for the parser's own stack.
constexpr int kMaxDepth = 200;
// Besides limiting the unrolled copies in emit_repeat(), this bounds its loop when the body emits
// no instructions, as in "(?:){5}", where kMaxInstructions has nothing to count. digits()
// saturates at one above it.
constexpr int kMaxRepeatCount = 100000;

NodePtr make(Node::Kind kind) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

bool is_syntax_character(char32_t c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

// ClassSetSyntaxCharacter: one of ( ) [ ] { } / - \ |
bool is_class_set_syntax_character(char32_t c) {
  switch (c) {
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '-':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// ClassSetReservedPunctuator: one of & - ! # % , : ; < = > @ ` ~
bool is_class_set_reserved_punctuator(char32_t c) {
  switch (c) {
    case '&':
    case '-':
    case '!':
    case '#':
    case '%':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '@':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}

// The characters that ClassSetReservedDoublePunctuator doubles.
bool is_double_punctuator_character(char32_t c) {
  switch (c) {
    case '&':
    case '!':
    case '#':
    case '$':
    case '%':
    case '*':
    case '+':
    case ',':
    case '.':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '^':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}

CharSet digit_set() { return CharSet::range('0', '9'); }
CharSet word_set() {
  CharSet s = CharSet::range('a', 'z');
  s.add_range('A', 'Z');
  s.add_range('0', '9');
  s.add('_');
  return s;
}
CharSet space_set() {
  // WhiteSpace and LineTerminator.
  CharSet s;
  for (const char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0xA0u, 0x1680u, 0x2028u,
                           0x2029u, 0x202Fu, 0x205Fu, 0x3000u, 0xFEFFu}) {
    s.add(c);
  }
  // The range ends at U+200A, so the zero-width space U+200B is not white space here.
  s.add_range(0x2000, 0x200A);
  return s;
}

// Recursive descent with one cursor, m_i: disjunction() calls alternative(), then term(), then
// atom(), and groups and lookarounds lead back to disjunction(). Bracketed classes take a second
// path that returns a CharSet instead of a node. Failure is sticky: error() fills m_error, and
// loops and callers test failed() to unwind. Captures, names and the cursor are not reset, so one
// Parser serves one pattern.
class Parser {
 public:
  Parser(std::u32string pattern, bool ignore_case)
      : m_p(std::move(pattern)), m_ignore_case(ignore_case) {}

  Result<ParsedRegex> parse() {
    NodePtr root = disjunction();
    // A ')' that closes no open group stops disjunction() before the end, so "a)b" is reported
    // here.
    if (m_error.empty() && !at_end()) {
      m_error = peek() == ')' ? "unmatched ')'" : "unexpected character";
    }
    if (!m_error.empty()) return fail("invalid regular expression: " + m_error);
    ParsedRegex parsed;
    parsed.root = std::move(root);
    parsed.capture_count = m_captures;
    return parsed;
  }

 private:
  bool at_end() const { return m_i >= m_p.size(); }
  // Past the end this yields 0xFFFFFFFF, which is no code point, so comparisons with a character
  // fail without a separate at_end() test. Cast to int for the digit tests, it becomes -1.
  char32_t peek(size_t ahead = 0) const {
    return m_i + ahead < m_p.size() ? m_p[m_i + ahead] : char32_t{0xFFFFFFFF};
  }
  bool eat(char32_t c) {
    if (peek() != c) return false;
    ++m_i;
    return true;
  }
  // Keeps the first message, so an error noticed while unwinding does not hide its cause. The
  // empty node lets a NodePtr method return the call directly without handing its caller a null;
  // methods that return a set or a bool drop it.
  NodePtr error(std::string message) {
    if (m_error.empty()) m_error = std::move(message);
    return make(Node::Kind::kEmpty);
  }
  bool failed() const { return !m_error.empty(); }

  // The set a class atom stands for, folded when the pattern ignores case, as
  // MaybeSimpleCaseFolding does.
  CharSet maybe_fold(const CharSet& s) const { return m_ignore_case ? case_folded(s) : s; }
  // CharacterComplement: everything in AllCharacters that is not in s.
  CharSet complement(const CharSet& s) const {
    // Under ignore_case the universe is the fold's fixed points, because chars and sets are stored
    // folded. Characters that fold to something else stay out of the complement, in line with the
    // other sets.
    return m_ignore_case ? case_fold_fixed_points().subtracted(s) : s.complemented();
  }

  // Disjunction :: Alternative | Alternative `|` Disjunction
  NodePtr disjunction() {
    // m_depth is shared with character_class(), so mixed nesting counts once. The whole pattern
    // takes the first level, which leaves 199 nested groups under a limit of 200. Error paths may
    // leave the count raised, since parsing stops there anyway.
    if (++m_depth > kMaxDepth) return error("nested too deeply");
    std::vector<NodePtr> alternatives;
    alternatives.push_back(alternative());
    while (!failed() && eat('|')) alternatives.push_back(alternative());
    --m_depth;
    // A lone alternative is returned unwrapped, and compile_regex() relies on it: it finds the
    // leading kBegin of "^a" as the first child of a root sequence. "^a|^b" has an alternation as
    // root and is not marked anchored. The order of alternatives is kept because the compiler's
    // splits prefer earlier ones.
    if (alternatives.size() == 1) return std::move(alternatives.front());
    NodePtr n = make(Node::Kind::kAlternation);
    n->children = std::move(alternatives);
    return n;
  }

  // Alternative :: Term*
  NodePtr alternative() {
    // An empty alternative still gives a sequence, one without children that emits no
    // instructions. Thus "a|" matches "a" or the empty string.
    NodePtr seq = make(Node::Kind::kSequence);
    // '|' and ')' are left for the caller to consume. The loop ends because term() either moves
    // the cursor or records an error.
    while (!failed() && !at_end() && peek() != '|' && peek() != ')') {
      seq->children.push_back(term());
    }
    return seq;
  }

  // Term :: Assertion | Atom Quantifier?
  NodePtr term() {
    // Assertions must be tried before atom(), which would take '^' and '$' as literal characters
    // and reject \b as an unknown escape.
    const char32_t c = peek();
    if (c == '^' || c == '$') {
      ++m_i;
      return no_quantifier(make(c == '^' ? Node::Kind::kBegin : Node::Kind::kEnd));
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      const bool boundary = peek(1) == 'b';
      m_i += 2;
      return no_quantifier(
          make(boundary ? Node::Kind::kWordBoundary : Node::Kind::kNotWordBoundary));
    }
    if (c == '(' && peek(1) == '?') {
      // "(?<" opens both a lookbehind and a named group, so the fourth character decides. Named
      // groups, "(?:" and plain groups fall through to atom().
      const char32_t k = peek(2);
      const bool lookbehind = k == '<' && (peek(3) == '=' || peek(3) == '!');
      if (k == '=' || k == '!' || lookbehind) {
        // Lookarounds: assertions, which a Unicode-mode pattern may not quantify.
        m_i += lookbehind ? 4 : 3;
        NodePtr look = make(Node::Kind::kLookaround);
        look->behind = lookbehind;
        look->negated = lookbehind ? m_p[m_i - 1] == '!' : k == '!';
        // Groups in here still take numbers from m_captures although emit_lookaround() compiles
        // them without saves. In "(?=(a))(b)" the second group is number 2, and group 1 stays
        // undefined.
        look->children.push_back(disjunction());
        if (!eat(')')) return error("missing ')'");
        return no_quantifier(std::move(look));
      }
    }
    NodePtr a = atom();
    if (failed()) return a;
    return quantified(std::move(a));
  }

  // Called right after an assertion, with the cursor on what follows it, so "^*" and "(?=a)+" are
  // errors.
  NodePtr no_quantifier(NodePtr n) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?' || c == '{') return error("nothing to repeat");
    return n;
  }

  // Wraps the atom in a kRepeat node, or returns it unchanged when no quantifier follows. A max of
  // -1 means unbounded, which emit_repeat() recognises by its sign: "a{3}" gives 3 and 3, "a{2,}"
  // gives 2 and -1.
  NodePtr quantified(NodePtr a) {
    int min = 0;
    int max = 0;
    const char32_t c = peek();
    if (c == '*') {
      min = 0;
      max = -1;
      ++m_i;
    } else if (c == '+') {
      min = 1;
      max = -1;
      ++m_i;
    } else if (c == '?') {
      min = 0;
      max = 1;
      ++m_i;
    } else if (c == '{') {
      // QuantifierPrefix :: { DecimalDigits } | { DecimalDigits ,} | { DecimalDigits ,
      // DecimalDigits }
      ++m_i;
      const long long lo = digits();
      if (lo < 0) return error("incomplete quantifier");
      long long hi = lo;
      // Without a digit after the comma hi becomes -1. That is right for "{2,}", while "{2,x}"
      // then fails on the missing '}'.
      if (eat(',')) hi = is_ascii_digit(static_cast<int>(peek())) ? digits() : -1;
      if (!eat('}')) return error("incomplete quantifier");
      if (hi >= 0 && hi < lo) return error("numbers out of order in {} quantifier");
      // Both bounds may be saturated, so "{300000,200000}" passes the order test as two equal
      // values and is refused here. After this check both fit an int.
      if (lo > kMaxRepeatCount || hi > kMaxRepeatCount) return error("quantifier too large");
      min = static_cast<int>(lo);
      max = static_cast<int>(hi);
    } else {
      return a;
    }
    NodePtr r = make(Node::Kind::kRepeat);
    r->min = min;
    r->max = max;
    r->greedy = !eat('?');
    r->children.push_back(std::move(a));
    // The lazy '?' is already consumed, so "a+?" is one lazy quantifier, while "a**" and "a+?+"
    // have one too many.
    const char32_t after = peek();
    if (after == '*' || after == '+' || after == '?' || after == '{') {
      return error("nothing to repeat");
    }
    return r;
  }

  // Decimal digits, saturated; -1 when there are none.
  long long digits() {
    if (!is_ascii_digit(static_cast<int>(peek()))) return -1;
    long long v = 0;
    while (is_ascii_digit(static_cast<int>(peek()))) {
      v = v * 10 + static_cast<long long>(peek() - '0');
      // Clamping at each step keeps v small however many digits follow: it stays at 100001, which
      // the caller's limit check refuses. The remaining digits are still consumed so that the
      // cursor reaches the ',' or '}'.
      if (v > kMaxRepeatCount) v = kMaxRepeatCount + 1;
      ++m_i;
    }
    return v;
  }

  // The pattern side is folded once, here, so with ignore_case an 'A' is stored as 'a'.
  NodePtr char_node(char32_t c) {
    NodePtr n = make(Node::Kind::kChar);
    n->ch = m_ignore_case ? simple_case_fold(c) : c;
    return n;
  }
  NodePtr set_node(CharSet s) {
    NodePtr n = make(Node::Kind::kSet);
    n->set = std::move(s);
    return n;
  }

  NodePtr atom() {
    const char32_t c = peek();
    switch (c) {
      case '.':
        ++m_i;
        return make(Node::Kind::kAny);
      case '[':
        ++m_i;
        return set_node(character_class());
      case '\\':
        ++m_i;
        return atom_escape();
      case '(':
        return group();
      case '*':
      case '+':
      case '?':
      case '{':
        return error("nothing to repeat");
      case ')':
        return error("unmatched ')'");
      case ']':
      // In Unicode mode a closing bracket or brace without its opener is not a literal; it has to
      // be written as \] or \}.
      case '}':
        return error("lone quantifier brackets");
      default:
        ++m_i;
        return char_node(c);
    }
  }

  // The number is taken before the body is parsed, so groups count by opening parenthesis: in
  // "((a)b)" the outer is 1 and the inner 2. Group 0 is the whole match, hence the increment
  // before use. A capture of -1 tells the compiler to emit no saves.
  NodePtr group() {
    ++m_i;  // (
    int capture = -1;
    if (eat('?')) {
      if (eat(':')) {
        // (?: Disjunction )
      } else if (peek() == '<') {
        ++m_i;
        std::u32string name;
        if (!group_name(name)) return error("invalid capture group name");
        // Names serve only this check; the parsed result carries numbers. The set spans the whole
        // pattern, so a name repeated in another alternative is refused as well.
        if (!m_names.insert(name).second) return error("duplicate capture group name");
        capture = ++m_captures;
      } else {
        return error("invalid group");
      }
    } else {
      capture = ++m_captures;
    }
    NodePtr g = make(Node::Kind::kGroup);
    g->capture = capture;
    g->children.push_back(disjunction());
    if (failed()) return g;
    if (!eat(')')) return error("missing ')'");
    return g;
  }

  // GroupName :: < RegExpIdentifierName >, after the "<".
  bool group_name(std::u32string& name) {
    for (bool first = true;; first = false) {
      const char32_t c = peek();
      if (c == '>') {
        ++m_i;
        // A '>' as the very first character means an empty name, which is invalid.
        return !first;
      }
      if (at_end()) return false;
      const auto cp = static_cast<UChar32>(c);
      const bool ok =
          c == '$' || c == '_' ||
          (first ? u_hasBinaryProperty(cp, UCHAR_ID_START) != 0
                 : (u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE) != 0 || c == 0x200C || c == 0x200D));
      if (!ok) return false;
      name += c;
      ++m_i;
    }
  }

  // AtomEscape, after the backslash.
  NodePtr atom_escape() {
    const char32_t c = peek();
    if (at_end()) return error("\\ at end of pattern");
    if (c >= '1' && c <= '9') return error("backreferences are not supported");
    if (c == 'k') return error("backreferences are not supported");
    CharSet s;
    // A false result has two meanings: no class escape, with the cursor unmoved so that
    // character_escape() can try the same character, or a recorded error. The failed() test must
    // come between the two attempts.
    if (class_escape(s)) return set_node(std::move(s));
    if (failed()) return make(Node::Kind::kEmpty);
    char32_t ch = 0;
    if (!character_escape(ch, /*in_class=*/false)) return error("invalid escape");
    return char_node(ch);
  }

  // CharacterClassEscape: d D s S w W p{...} P{...}. False when c is none of them.
  bool class_escape(CharSet& out) {
    const char32_t c = peek();
    switch (c) {
      case 'd':
      case 'D':
        ++m_i;
        out = c == 'd' ? maybe_fold(digit_set()) : complement(maybe_fold(digit_set()));
        return true;
      case 's':
      case 'S':
        ++m_i;
        out = c == 's' ? maybe_fold(space_set()) : complement(maybe_fold(space_set()));
        return true;
      case 'w':
      case 'W':
        ++m_i;
        out = c == 'w' ? maybe_fold(word_set()) : complement(maybe_fold(word_set()));
        return true;
      case 'p':
      case 'P': {
        ++m_i;
        if (!eat('{')) {
          error("invalid property name");
          return false;
        }
        std::string name;
        std::string value;
        // The first '=' switches collection from name to value: "Script=Greek" gives "Script" and
        // "Greek", while "L" leaves value empty. Later '=' signs go into the value.
        std::string* target = &name;
        while (!at_end() && peek() != '}') {
          const char32_t d = peek();
          if (d == '=' && target == &name) {
            target = &value;
          } else if (d < 0x80) {
            *target += static_cast<char>(d);
          } else {
            error("invalid property name");
            return false;
          }
          ++m_i;
        }
        if (!eat('}') || (target == &value && value.empty())) {
          error("invalid property name");
          return false;
        }
        CharSet prop;
        if (!unicode_property_set(name, value, prop)) {
          error("invalid property name");
          return false;
        }
        // Folding comes before the complement. For \P{Lu} with ignore_case, folding Lu brings in
        // 'a', so the complement lacks it; complementing first would keep 'a' and make the set
        // match letters it should exclude.
        out = c == 'p' ? maybe_fold(prop) : complement(maybe_fold(prop));
        return true;
      }
      default:
        return false;
    }
  }

  // CharacterEscape (and IdentityEscape), after the backslash; also the class-only escapes
  // when in_class is true.
  bool character_escape(char32_t& out, bool in_class) {
    const char32_t c = peek();
    switch (c) {
      case 'f':
        ++m_i;
        out = 0x0C;
        return true;
      case 'n':
        ++m_i;
        out = 0x0A;
        return true;
      case 'r':
        ++m_i;
        out = 0x0D;
        return true;
      case 't':
        ++m_i;
        out = 0x09;
        return true;
      case 'v':
        ++m_i;
        out = 0x0B;
        return true;
      case 'c': {
        const char32_t letter = peek(1);
        if (!is_ascii_alpha(static_cast<int>(letter))) return false;
        m_i += 2;
        // The low five bits are the same for both cases: 'J' is 74 and 'j' is 106, and both give
        // 10, a line feed.
        out = letter % 32;
        return true;
      }
      case '0':
        // \0 [lookahead ∉ DecimalDigit]
        if (is_ascii_digit(static_cast<int>(peek(1)))) return false;
        ++m_i;
        out = 0;
        return true;
      case 'x': {
        if (!is_ascii_hex_digit(static_cast<int>(peek(1))) ||
            !is_ascii_hex_digit(static_cast<int>(peek(2)))) {
          return false;
        }
        // \x41 gives 4 * 16 + 1 = 65, 'A'. The cursor is still on the 'x', so three characters are
        // consumed.
        out = static_cast<char32_t>(hex_value(static_cast<int>(peek(1))) * 16 +
                                    hex_value(static_cast<int>(peek(2))));
        m_i += 3;
        return true;
      }
      case 'u':
        return unicode_escape(out);
      default:
        break;
    }
    // Only these characters may be escaped to stand for themselves. Any other, as in "\a", is an
    // error in Unicode mode rather than a literal.
    if (is_syntax_character(c) || c == '/') {
      ++m_i;
      out = c;
      return true;
    }
    // Inside a class \b is a backspace, while outside it term() has already taken it as a word
    // boundary. \- is accepted only here.
    if (in_class && (c == 'b' || is_class_set_reserved_punctuator(c))) {
      ++m_i;
      out = c == 'b' ? 0x08 : c;
      return true;
    }
    return false;
  }

  // RegExpUnicodeEscapeSequence[+UnicodeMode], at the "u".
  bool unicode_escape(char32_t& out) {
    if (peek(1) == '{') {
      // A cursor of its own leaves m_i in place if the escape turns out malformed.
      size_t j = m_i + 2;
      char32_t v = 0;
      size_t count = 0;
      while (j < m_p.size() && is_ascii_hex_digit(static_cast<int>(m_p[j]))) {
        v = v * 16 + static_cast<char32_t>(hex_value(static_cast<int>(m_p[j])));
        // Testing after each digit keeps v from overflowing, and still allows any number of
        // leading zeros.
        if (v > kMaxCodePoint) return false;
        ++j;
        ++count;
      }
      if (count == 0 || j >= m_p.size() || m_p[j] != '}') return false;
      m_i = j + 1;
      out = v;
      return true;
    }
    const auto hex4 = [&](size_t at, char32_t& v) {
      if (at + 4 > m_p.size()) return false;
      v = 0;
      for (size_t k = at; k < at + 4; ++k) {
        if (!is_ascii_hex_digit(static_cast<int>(m_p[k]))) return false;
        v = v * 16 + static_cast<char32_t>(hex_value(static_cast<int>(m_p[k])));
      }
      return true;
    };
    char32_t lead = 0;
    if (!hex4(m_i + 1, lead)) return false;
    m_i += 5;
    out = lead;
    // u HexLeadSurrogate \u HexTrailSurrogate is one code point.
    char32_t trail = 0;
    if (is_high_surrogate(lead) && peek() == '\\' && peek(1) == 'u' && hex4(m_i + 2, trail) &&
        is_low_surrogate(trail)) {
      m_i += 6;
      out = combine_surrogates(lead, trail);
    }
    return true;
  }

  // CharacterClass, after the "[": ClassContents in Unicode-sets mode, then "]".
  CharSet character_class() {
    if (++m_depth > kMaxDepth) {
      error("nested too deeply");
      return {};
    }
    // "[]" gives the empty set, which matches nothing, so "[^]" matches any character, line ends
    // included.
    const bool negated = eat('^');
    CharSet contents = class_contents();
    --m_depth;
    if (failed()) return {};
    if (!eat(']')) {
      error("missing ']'");
      return {};
    }
    // [^ ClassContents ] is CharacterComplement of the contents.
    return negated ? complement(contents) : contents;
  }

  // ClassContents :: [empty] | ClassUnion | ClassIntersection | ClassSubtraction
  CharSet class_contents() {
    if (peek() == ']') return {};
    bool was_range = false;
    // The first operand is read before the kind of class is known; what follows it decides between
    // union, intersection and subtraction.
    CharSet acc = class_union_item(was_range);
    if (failed()) return {};
    const bool intersection = peek() == '&' && peek(1) == '&';
    const bool subtraction = peek() == '-' && peek(1) == '-';
    if (intersection || subtraction) {
      // ClassIntersection :: ClassSetOperand && [lookahead ≠ &] ClassSetOperand ...
      // ClassSubtraction :: ClassSetOperand -- ClassSetOperand ...
      if (was_range) {
        // A bare range cannot be an operand: "[a-z--b]" is refused, and "[[a-z]--b]" is the
        // accepted form.
        error("invalid set operation in character class");
        return {};
      }
      // The operator is fixed by its first use and applied from left to right. "[a&&b--c]" leaves
      // the loop at "--" and fails the ']' test below; mixing operators takes nested brackets.
      const char32_t op = peek();
      while (peek() == op && peek(1) == op) {
        m_i += 2;
        if (op == '&' && peek() == '&') {
          error("invalid set operation in character class");
          return {};
        }
        CharSet operand = class_set_operand(nullptr);
        if (failed()) return {};
        acc = op == '&' ? acc.intersected(operand) : acc.subtracted(operand);
      }
      if (peek() != ']') error("invalid set operation in character class");
      return acc;
    }
    // ClassUnion :: (ClassSetRange | ClassSetOperand)*
    while (!failed() && !at_end() && peek() != ']') {
      if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
        // A set operator after two or more union items is ambiguous, so "[ab--c]" is refused.
        error("invalid set operation in character class");
        return {};
      }
      acc.add_set(class_union_item(was_range));
    }
    return acc;
  }

  // ClassSetRange or ClassSetOperand.
  CharSet class_union_item(bool& was_range) {
    bool single = false;
    char32_t first = 0;
    CharSet operand = class_set_operand(&single, &first);
    was_range = false;
    // A single '-' after a single character starts a range, while "--" is left for
    // class_contents() to read as subtraction.
    if (failed() || !single || peek() != '-' || peek(1) == '-') return operand;
    // ClassSetRange :: ClassSetCharacter - ClassSetCharacter
    ++m_i;
    bool second_single = false;
    char32_t last = 0;
    // Only the end point is wanted here, so the returned set is dropped. In "[a-]" this call meets
    // the ']' and records an error: a literal hyphen has to be escaped.
    class_set_operand(&second_single, &last);
    if (failed()) return {};
    if (!second_single) {
      error("invalid character class range");
      return {};
    }
    if (last < first) {
      error("range out of order in character class");
      return {};
    }
    was_range = true;
    // The range is built from the characters as written and folded afterwards. With ignore_case
    // "[Z-a]" runs from 0x5A to 0x61; folding the ends first would turn it into 'z' to 'a', out of
    // order.
    return maybe_fold(CharSet::range(first, last));
  }

  // ClassSetOperand :: NestedClass | ClassStringDisjunction | ClassSetCharacter. `single` is
  // set when it was a ClassSetCharacter, with its code point in `ch`.
  CharSet class_set_operand(bool* single, char32_t* ch = nullptr) {
    // Cleared first, so nested classes, \q{...}, escapes such as \d and errors all report false.
    // That is how the callers refuse them as range ends or as characters of a \q string.
    if (single != nullptr) *single = false;
    if (at_end()) {
      error("missing ']'");
      return {};
    }
    const char32_t c = peek();
    if (c == '[') {
      ++m_i;
      return character_class();
    }
    if (c == '\\') {
      ++m_i;
      if (at_end()) {
        error("\\ at end of pattern");
        return {};
      }
      if (peek() == 'q' && peek(1) == '{') {
        m_i += 2;
        return class_string_disjunction();
      }
      CharSet s;
      if (class_escape(s)) return s;
      if (failed()) return {};
      char32_t e = 0;
      if (!character_escape(e, /*in_class=*/true)) {
        error("invalid escape in character class");
        return {};
      }
      if (single != nullptr) *single = true;
      // The code point goes out unfolded, unlike the returned set, because class_union_item()
      // needs it to order and build a range.
      if (ch != nullptr) *ch = e;
      return maybe_fold(CharSet::of(e));
    }
    // ClassSetCharacter :: [lookahead ∉ ClassSetReservedDoublePunctuator] SourceCharacter but
    // not ClassSetSyntaxCharacter
    if (is_class_set_syntax_character(c) || (is_double_punctuator_character(c) && peek(1) == c)) {
      error("invalid character in character class");
      return {};
    }
    ++m_i;
    if (single != nullptr) *single = true;
    if (ch != nullptr) *ch = c;
    return maybe_fold(CharSet::of(c));
  }

  // ClassStringDisjunction :: \q{ ClassString ( | ClassString )* }, after "\q{". Strings of
  // exactly one code point are kept; longer or empty ones would need a string matcher.
  CharSet class_string_disjunction() {
    CharSet out;
    size_t length = 0;
    for (;;) {
      if (at_end()) {
        error("missing '}' in \\q{...}");
        return {};
      }
      const char32_t c = peek();
      if (c == '}' || c == '|') {
        // The length is checked at each '|' and at the closing '}', then starts again. "\q{a|b}"
        // gives the set of a and b, while "\q{ab}" has length 2 and "\q{}" length 0, and both are
        // refused.
        if (length != 1) {
          error("strings in character classes are not supported");
          return {};
        }
        length = 0;
        ++m_i;
        if (c == '}') return out;
        continue;
      }
      bool single = false;
      char32_t ch = 0;
      CharSet one = class_set_operand(&single, &ch);
      if (failed()) return {};
      if (!single) {
        error("invalid character in \\q{...}");
        return {};
      }
      out.add_set(one);
      ++length;
    }
  }

  std::u32string m_p;
  // Index of the next unread code point in m_p. The parser indexes code points rather than bytes,
  // so fixed steps over escapes stay correct beside non-ASCII text.
  size_t m_i = 0;
  bool m_ignore_case;
  int m_depth = 0;
  int m_captures = 0;
  std::set<std::u32string> m_names;
  // Empty means no error so far; failed() depends on that, so every message must be non-empty.
  std::string m_error;
};

}  // namespace

Result<ParsedRegex> parse_regex(std::string_view pattern, bool ignore_case) {
  // A pattern that is not valid UTF-8 is converted before decoding rather than refused.
  const std::string valid = is_valid_utf8(pattern) ? std::string(pattern) : to_valid_utf8(pattern);
  return Parser(to_code_points(valid), ignore_case).parse();
}

}  // namespace webapp::url::detail
