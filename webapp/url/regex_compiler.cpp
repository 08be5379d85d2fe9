// From syntax tree to a Pike VM program.
#include <vector>

#include "webapp/url/regex_program.hpp"

namespace webapp::url::detail {
namespace {

using Op = Instruction::Op;

// A bound on the program, lookarounds included: counted repetitions are unrolled, and
// "(a{1000}){1000}" must fail to compile rather than fill the memory.
constexpr size_t kMaxInstructions = 200000;
// The matcher keeps, per program, a thread slot for every instruction at every loop depth,
// each with its captures: bounds on those tables keep one match within some tens of MB.
constexpr size_t kMaxThreadStates = 2000000;
constexpr size_t kMaxCaptureCells = 8000000;
// Each lookaround memoises its answer per input position.
constexpr size_t kMaxLookarounds = 100;

bool fits(const Program& program) {
  const size_t states = program.code.size() * (program.max_loop_depth + 1);
  if (states > kMaxThreadStates || states * program.slots > kMaxCaptureCells) return false;
  for (const Lookaround& look : program.looks) {
    if (!fits(*look.program)) return false;
  }
  return true;
}

size_t count_lookarounds(const Program& program) {
  size_t n = program.looks.size();
  for (const Lookaround& look : program.looks) n += count_lookarounds(*look.program);
  return n;
}

class Compiler {
 public:
  Compiler(Program& program, bool backward, bool captures, size_t& budget_used)
      : m_program(program), m_backward(backward), m_captures(captures), m_used(budget_used) {}

  bool emit(const RegexNode& node) {
    if (m_used + m_program.code.size() > kMaxInstructions) return false;
    switch (node.kind) {
      case RegexNode::Kind::kEmpty:
        return true;
      case RegexNode::Kind::kChar:
        push(Op::kChar, node.ch);
        return true;
      case RegexNode::Kind::kSet:
        m_program.sets.push_back(node.set);
        push(Op::kSet, static_cast<uint32_t>(m_program.sets.size() - 1));
        return true;
      case RegexNode::Kind::kAny:
        push(Op::kAny);
        return true;
      case RegexNode::Kind::kBegin:
        push(Op::kBegin);
        return true;
      case RegexNode::Kind::kEnd:
        push(Op::kEnd);
        return true;
      case RegexNode::Kind::kWordBoundary:
        push(Op::kWordBoundary);
        return true;
      case RegexNode::Kind::kNotWordBoundary:
        push(Op::kNotWordBoundary);
        return true;
      case RegexNode::Kind::kSequence:
        // A lookbehind matches backwards: its terms are laid out from last to first.
        if (m_backward) {
          for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
            if (!emit(**it)) return false;
          }
        } else {
          for (const auto& child : node.children) {
            if (!emit(*child)) return false;
          }
        }
        return true;
      case RegexNode::Kind::kAlternation:
        return emit_alternation(node);
      case RegexNode::Kind::kGroup: {
        const bool save = m_captures && node.capture >= 0;
        const auto slot = static_cast<uint32_t>(node.capture) * 2;
        if (save) push(Op::kSave, slot);
        if (!emit(*node.children.front())) return false;
        if (save) push(Op::kSave, slot + 1);
        return true;
      }
      case RegexNode::Kind::kRepeat:
        return emit_repeat(node);
      case RegexNode::Kind::kLookaround:
        return emit_lookaround(node);
    }
    return false;
  }

 private:
  size_t push(Op op, uint32_t a = 0, uint32_t b = 0) {
    m_program.code.push_back(Instruction{op, a, b});
    m_program.loop_depth.push_back(m_depth);
    return m_program.code.size() - 1;
  }

  // One iteration beyond the quantifier's minimum: ECMAScript's RepeatMatcher refuses it
  // when it matches the empty string.
  bool emit_checked_iteration(const RegexNode& body) {
    const uint32_t level = m_depth + 1;
    push(Op::kMark, level);
    m_depth = level;
    if (m_depth > m_program.max_loop_depth) m_program.max_loop_depth = m_depth;
    const bool ok = emit(body);
    if (ok) push(Op::kCheck, level);
    m_depth = level - 1;
    return ok;
  }
  uint32_t here() const { return static_cast<uint32_t>(m_program.code.size()); }

  bool emit_alternation(const RegexNode& node) {
    // split L1, next; L1: first; jump end; next: split L2, next2; ... last; end:
    std::vector<size_t> jumps;
    for (size_t i = 0; i < node.children.size(); ++i) {
      const bool last = i + 1 == node.children.size();
      size_t split = 0;
      if (!last) split = push(Op::kSplit);
      if (!last) m_program.code[split].a = here();
      if (!emit(*node.children[i])) return false;
      if (!last) {
        jumps.push_back(push(Op::kJump));
        m_program.code[split].b = here();
      }
    }
    for (const size_t j : jumps) m_program.code[j].a = here();
    return true;
  }

  // A split that prefers `body` for a greedy quantifier and `exit` for a lazy one.
  void set_split(size_t split, uint32_t body, uint32_t exit, bool greedy) {
    m_program.code[split].a = greedy ? body : exit;
    m_program.code[split].b = greedy ? exit : body;
  }

  bool emit_repeat(const RegexNode& node) {
    const RegexNode& body = *node.children.front();
    for (int i = 0; i < node.min; ++i) {
      if (!emit(body)) return false;
    }
    if (node.max < 0) {
      // loop: split body, exit; body; jump loop; exit:
      const size_t split = push(Op::kSplit);
      const uint32_t body_start = here();
      if (!emit_checked_iteration(body)) return false;
      push(Op::kJump, static_cast<uint32_t>(split));
      set_split(split, body_start, here(), node.greedy);
      return true;
    }
    // The optional iterations follow one another, each able to give up the rest:
    // split body1, exit; body1; split body2, exit; body2; ... exit:
    std::vector<size_t> splits;
    for (int i = node.min; i < node.max; ++i) {
      const size_t split = push(Op::kSplit);
      splits.push_back(split);
      if (!emit_checked_iteration(body)) return false;
    }
    for (const size_t split : splits) {
      set_split(split, static_cast<uint32_t>(split + 1), here(), node.greedy);
    }
    return true;
  }

  bool emit_lookaround(const RegexNode& node) {
    auto sub = std::make_shared<Program>();
    sub->ignore_case = m_program.ignore_case;
    // Groups inside a lookaround report nothing: URL patterns never read them.
    const size_t before = m_used;
    m_used = before + m_program.code.size();
    Compiler inner(*sub, node.behind, /*captures=*/false, m_used);
    const bool ok = inner.emit(*node.children.front());
    if (!ok) return false;
    sub->code.push_back(Instruction{Op::kMatch});
    sub->loop_depth.push_back(0);
    m_used = before + sub->total_size();
    m_program.looks.push_back(Lookaround{sub, node.behind, node.negated});
    push(Op::kLook, static_cast<uint32_t>(m_program.looks.size() - 1));
    return true;
  }

  Program& m_program;
  uint32_t m_depth = 0;
  bool m_backward;
  bool m_captures;
  size_t& m_used;  // instructions already placed in other programs of this pattern
};

}  // namespace

size_t Program::total_size() const {
  size_t n = code.size();
  for (const Lookaround& look : looks) n += look.program->total_size();
  return n;
}

Result<std::shared_ptr<const Program>> compile_regex(const ParsedRegex& parsed, bool ignore_case) {
  auto program = std::make_shared<Program>();
  program->ignore_case = ignore_case;
  program->slots = 2 * (static_cast<size_t>(parsed.capture_count) + 1);
  const RegexNode& root = *parsed.root;
  program->anchored = root.kind == RegexNode::Kind::kBegin ||
                      (root.kind == RegexNode::Kind::kSequence && !root.children.empty() &&
                       root.children.front()->kind == RegexNode::Kind::kBegin);
  size_t used = 0;
  Compiler compiler(*program, /*backward=*/false, /*captures=*/true, used);
  // Group 0 is the whole match.
  program->code.push_back(Instruction{Op::kSave, 0});
  program->loop_depth.push_back(0);
  if (!compiler.emit(*parsed.root)) return fail("regular expression too large");
  program->code.push_back(Instruction{Op::kSave, 1});
  program->code.push_back(Instruction{Op::kMatch});
  program->loop_depth.insert(program->loop_depth.end(), 2, 0);
  if (count_lookarounds(*program) > kMaxLookarounds) {
    return fail("regular expression has too many lookarounds");
  }
  if (!fits(*program)) return fail("regular expression too large");
  return std::shared_ptr<const Program>(std::move(program));
}

}  // namespace webapp::url::detail
