// The Pike VM: every thread of the program advances over the input in step, in priority
// order, so the first thread to reach the match is the one a backtracking matcher would
// have found first, without backtracking.
#include "webapp/url/regex.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_map>

#include "webapp/base/utf8.hpp"
#include "webapp/url/code_points.hpp"
#include "webapp/url/regex_program.hpp"

namespace webapp::url {
namespace detail {
namespace {

using Op = Instruction::Op;
constexpr size_t kUnset = std::numeric_limits<size_t>::max();

bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }
bool is_basic_word_char(char32_t c) {
  return c < 0x80 && (is_ascii_alphanumeric(static_cast<int>(c)) || c == '_');
}

class Matcher;

// Runs one program (the pattern's, or a lookaround's) with buffers sized for it.
class Runner {
 public:
  // Without `track_captures` the groups are not recorded: enough to say whether it matches.
  Runner(Matcher& matcher, const Program& program, bool track_captures);

  // Forward from `start`, or backward (lookbehind) ending at `start`. `search` also starts
  // a thread at every later position. Fills `captures` (program.slots entries) on a match.
  bool run(size_t start, bool backward, bool search, std::vector<size_t>* captures);

 private:
  // A thread's progress level k: the outermost k checked loop iterations around it have
  // consumed input since they began. Consuming sets it to "all"; kMark of the loop at level i
  // lowers it to i - 1; kCheck of level i needs it at i or more. Two threads at one
  // instruction differ in what they can still do only by their level, up to the depth of
  // that instruction, so the visited set keys on both.
  static constexpr uint32_t kConsumed = std::numeric_limits<uint32_t>::max();

  struct List {
    std::vector<uint32_t> pcs;
    std::vector<uint32_t> levels;
    std::vector<size_t> caps;  // slots per thread, thread after thread
    size_t count = 0;
  };
  struct Frame {
    uint32_t pc;
    uint32_t level;
    uint32_t slot;
    size_t old;
    bool restore;
  };

  void add(List& list, uint32_t pc, uint32_t level, size_t pos);
  bool assertion_holds(const Instruction& inst, size_t pos);

  Matcher& m_matcher;
  const Program& m_program;
  size_t m_slots;
  List m_lists[2];
  std::vector<uint32_t> m_marks;
  uint32_t m_generation = 0;
  std::vector<Frame> m_stack;
  std::vector<size_t> m_work;  // the captures of the thread being followed
};

class Matcher {
 public:
  Matcher(const Program& program, std::string_view input) : m_program(program), m_input(input) {
    const size_t linear = (input.size() + 1) * program.total_size();
    m_budget = linear * 4 + 50'000'000;
  }

  std::string_view input() const { return m_input; }
  bool spend(size_t steps) {
    m_steps += steps;
    if (m_steps > m_budget) m_exhausted = true;
    return !m_exhausted;
  }
  bool exhausted() const { return m_exhausted; }

  bool ignore_case() const { return m_program.ignore_case; }
  char32_t canonical(char32_t c) const { return ignore_case() ? simple_case_fold(c) : c; }
  bool is_word_char(char32_t c) const {
    // WordCharacters: with Unicode and ignore case it also holds every character whose
    // simple case folding is a basic word character (U+017F, U+212A).
    return is_basic_word_char(c) || (ignore_case() && is_basic_word_char(simple_case_fold(c)));
  }

  // The lookaround `index` of `owner` holds at `pos`: memoised, since it depends on nothing
  // but the position.
  bool look(const Program& owner, uint32_t index, size_t pos);

 private:
  struct LookState {
    std::unique_ptr<Runner> runner;
    std::vector<signed char> memo;  // -1 unknown
  };

  const Program& m_program;
  std::string_view m_input;
  size_t m_budget = 0;
  size_t m_steps = 0;
  bool m_exhausted = false;
  std::unordered_map<const Program*, LookState> m_looks;
};

bool Matcher::look(const Program& owner, uint32_t index, size_t pos) {
  const Lookaround& look = owner.looks[index];
  // A lookaround never contains itself, so its runner is never re-entered; the map keeps
  // references to its entries stable while nested lookarounds add theirs.
  LookState& state = m_looks[look.program.get()];
  if (!state.runner) {
    state.runner = std::make_unique<Runner>(*this, *look.program, /*track_captures=*/false);
    state.memo.assign(m_input.size() + 1, -1);
  }
  if (state.memo[pos] < 0) {
    state.memo[pos] = state.runner->run(pos, look.behind, /*search=*/false, nullptr) ? 1 : 0;
  }
  return (state.memo[pos] == 1) != look.negated;
}

Runner::Runner(Matcher& matcher, const Program& program, bool track_captures)
    : m_matcher(matcher), m_program(program), m_slots(track_captures ? program.slots : 0) {
  const size_t size = program.code.size();
  const size_t states = size * (program.max_loop_depth + 1);
  for (List& list : m_lists) {
    list.pcs.resize(states);
    list.levels.resize(states);
    list.caps.resize(states * m_slots);
  }
  m_marks.assign(states, 0);
  m_work.assign(m_slots, kUnset);
}

bool Runner::assertion_holds(const Instruction& inst, size_t pos) {
  const std::string_view s = m_matcher.input();
  switch (inst.op) {
    case Op::kBegin:
      return pos == 0;
    case Op::kEnd:
      return pos == s.size();
    case Op::kWordBoundary:
    case Op::kNotWordBoundary: {
      size_t before = pos;
      size_t after = pos;
      const bool a = pos > 0 && m_matcher.is_word_char(previous_code_point(s, before));
      const bool b = pos < s.size() && m_matcher.is_word_char(next_code_point(s, after));
      return (a != b) == (inst.op == Op::kWordBoundary);
    }
    case Op::kLook:
      return m_matcher.look(m_program, inst.a, pos);
    default:
      return false;
  }
}

// Follows the empty transitions from `pc` at `pos` in priority order, adding a thread for
// every instruction that consumes a character (or matches). m_work holds the captures on the
// way and is restored as the walk backs out of a Save.
void Runner::add(List& list, uint32_t pc, uint32_t level, size_t pos) {
  const size_t stride = m_program.max_loop_depth + 1;
  m_stack.push_back(Frame{pc, level, 0, 0, false});
  size_t steps = 0;
  while (!m_stack.empty()) {
    const Frame frame = m_stack.back();
    m_stack.pop_back();
    if (frame.restore) {
      m_work[frame.slot] = frame.old;
      continue;
    }
    const uint32_t depth = m_program.loop_depth[frame.pc];
    const size_t key = frame.pc * stride + std::min(frame.level, depth);
    if (m_marks[key] == m_generation) continue;
    m_marks[key] = m_generation;
    ++steps;
    const Instruction& inst = m_program.code[frame.pc];
    const uint32_t next = frame.pc + 1;
    switch (inst.op) {
      case Op::kJump:
        m_stack.push_back(Frame{inst.a, frame.level, 0, 0, false});
        break;
      case Op::kSplit:
        m_stack.push_back(Frame{inst.b, frame.level, 0, 0, false});
        m_stack.push_back(Frame{inst.a, frame.level, 0, 0, false});
        break;
      case Op::kSave:
        if (inst.a < m_slots) {
          m_stack.push_back(Frame{0, 0, inst.a, m_work[inst.a], true});
          m_work[inst.a] = pos;
        }
        m_stack.push_back(Frame{next, frame.level, 0, 0, false});
        break;
      case Op::kMark:
        m_stack.push_back(Frame{next, std::min(frame.level, inst.a - 1), 0, 0, false});
        break;
      case Op::kCheck:
        // If min = 0 and y's endIndex = x's endIndex, return failure.
        if (frame.level >= inst.a) m_stack.push_back(Frame{next, frame.level, 0, 0, false});
        break;
      case Op::kBegin:
      case Op::kEnd:
      case Op::kWordBoundary:
      case Op::kNotWordBoundary:
      case Op::kLook:
        if (assertion_holds(inst, pos)) m_stack.push_back(Frame{next, frame.level, 0, 0, false});
        break;
      case Op::kChar:
      case Op::kSet:
      case Op::kAny:
      case Op::kMatch: {
        const size_t t = list.count++;
        list.pcs[t] = frame.pc;
        list.levels[t] = frame.level;
        std::copy(m_work.begin(), m_work.end(),
                  list.caps.begin() + static_cast<ptrdiff_t>(t * m_slots));
        break;
      }
    }
  }
  m_matcher.spend(steps);
}

bool Runner::run(size_t start, bool backward, bool search, std::vector<size_t>* captures) {
  const std::string_view s = m_matcher.input();
  List* current = &m_lists[0];
  List* next = &m_lists[1];
  current->count = 0;
  bool matched = false;
  size_t pos = start;

  const auto start_thread = [&](List& list, size_t at) {
    std::fill(m_work.begin(), m_work.end(), kUnset);
    add(list, 0, 0, at);
  };
  ++m_generation;
  start_thread(*current, pos);

  for (;;) {
    if (m_matcher.exhausted()) return false;
    const bool at_edge = backward ? pos == 0 : pos == s.size();
    char32_t c = 0;
    size_t next_pos = pos;
    if (!at_edge) c = backward ? previous_code_point(s, next_pos) : next_code_point(s, next_pos);
    const char32_t canonical = m_matcher.canonical(c);

    ++m_generation;
    next->count = 0;
    for (size_t t = 0; t < current->count; ++t) {
      const Instruction& inst = m_program.code[current->pcs[t]];
      bool advance = false;
      switch (inst.op) {
        case Op::kMatch:
          matched = true;
          if (captures == nullptr) return true;
          captures->assign(current->caps.begin() + static_cast<ptrdiff_t>(t * m_slots),
                           current->caps.begin() + static_cast<ptrdiff_t>((t + 1) * m_slots));
          // Threads after this one have lower priority: drop them.
          t = current->count;
          continue;
        case Op::kChar:
          advance = !at_edge && canonical == inst.a;
          break;
        case Op::kSet:
          advance = !at_edge && m_program.sets[inst.a].contains(canonical);
          break;
        case Op::kAny:
          advance = !at_edge && !is_line_terminator(c);
          break;
        default:
          break;
      }
      if (advance) {
        std::copy(current->caps.begin() + static_cast<ptrdiff_t>(t * m_slots),
                  current->caps.begin() + static_cast<ptrdiff_t>((t + 1) * m_slots),
                  m_work.begin());
        add(*next, current->pcs[t] + 1, kConsumed, next_pos);
      }
    }
    if (at_edge) break;
    pos = next_pos;
    // An unanchored search also tries a match from here, after every thread already alive.
    if (search && !matched) start_thread(*next, pos);
    std::swap(current, next);
    // With no thread left, only a later start position can still match.
    if (current->count == 0 && (!search || matched)) break;
  }
  return matched && !m_matcher.exhausted();
}

}  // namespace
}  // namespace detail

Result<Regex> Regex::compile(std::string_view pattern, bool ignore_case) {
  try {
    auto parsed = detail::parse_regex(pattern, ignore_case);
    if (!parsed) return Unexpected<Error>{std::move(parsed).error()};
    auto program = detail::compile_regex(*parsed, ignore_case);
    if (!program) return Unexpected<Error>{std::move(program).error()};
    return Regex(std::move(*program));
  } catch (const std::exception&) {
    return fail("regular expression too large: out of memory");
  }
}

size_t Regex::capture_count() const { return m_program->slots / 2 - 1; }

std::optional<Regex::Captures> Regex::exec(std::string_view input) const {
  // Out of memory is no match.
  try {
    return exec_checked(input);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Regex::Captures> Regex::exec_checked(std::string_view input) const {
  std::string repaired;
  if (!is_valid_utf8(input)) {
    repaired = to_valid_utf8(input);
    input = repaired;
  }
  detail::Matcher matcher(*m_program, input);
  detail::Runner runner(matcher, *m_program, /*track_captures=*/true);
  std::vector<size_t> slots;
  if (!runner.run(0, /*backward=*/false, /*search=*/!m_program->anchored, &slots)) {
    return std::nullopt;
  }
  Captures captures(m_program->slots / 2);
  for (size_t g = 0; g < captures.size(); ++g) {
    const size_t begin = slots[2 * g];
    const size_t end = slots[2 * g + 1];
    if (begin != detail::kUnset && end != detail::kUnset && begin <= end) {
      captures[g] = std::string(input.substr(begin, end - begin));
    }
  }
  return captures;
}

bool Regex::test(std::string_view input) const {
  try {
    return test_checked(input);
  } catch (const std::exception&) {
    return false;
  }
}

bool Regex::test_checked(std::string_view input) const {
  std::string repaired;
  if (!is_valid_utf8(input)) {
    repaired = to_valid_utf8(input);
    input = repaired;
  }
  detail::Matcher matcher(*m_program, input);
  detail::Runner runner(matcher, *m_program, /*track_captures=*/false);
  return runner.run(0, /*backward=*/false, /*search=*/!m_program->anchored, nullptr);
}

}  // namespace webapp::url
