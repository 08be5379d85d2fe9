// Constructor string parsing: a pattern string such as "https://*.example.com/:id" read
// into its components, token by token, without canonicalising them.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/utf8.hpp"
#include "webapp/url/code_points.hpp"
#include "webapp/url/pattern_canonicalize.hpp"
#include "webapp/url/pattern_tokenizer.hpp"
#include "webapp/url/url_pattern.hpp"
#include "webapp/url/url_pattern_internal.hpp"

namespace webapp::url {
namespace detail {
namespace {

// kInit and kAuthority are look-ahead states: they scan forward to learn which component comes
// first, then rewind so that the same tokens are read again under the right state. They and kDone
// have no entry in field(), so leaving them stores nothing.
enum class State : unsigned char {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : m_input(std::move(input)), m_tokens(std::move(tokens)) {}

  Result<UrlPatternInit> run() {
    // While parser's token index is less than parser's token list size:
    while (m_token_index < m_tokens.size()) {
      // One step forward is the default. change_state() and rewind() set this to 0, so that the
      // token they land on is examined under the new state instead of being passed over.
      m_token_increment = 1;
      // Tested before the group depth, so an unclosed "{" cannot hide the end of the pattern.
      if (m_tokens[m_token_index].type == TokenType::kEnd) {
        if (m_state == State::kInit) {
          // The end came without a protocol terminator: a relative pattern string. Find the
          // component it starts with.
          rewind();
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          m_token_index += m_token_increment;
          continue;
        }
        if (m_state == State::kAuthority) {
          // The end came without an "@": there is no username or password.
          rewind_and_set_state(State::kHostname);
          m_token_index += m_token_increment;
          continue;
        }
        // Stores the component that was being read. change_state() fills in no defaults on the way
        // to kDone, so components that were not reached stay unset here.
        change_state(State::kDone, 0);
        break;
      }
      // Code points inside "{ ... }" groupings never end a component.
      if (is_group_open()) {
        ++m_group_depth;
        m_token_index += m_token_increment;
        continue;
      }
      if (m_group_depth > 0) {
        if (is_group_close()) {
          --m_group_depth;
        } else {
          m_token_index += m_token_increment;
          continue;
        }
      }
      switch (m_state) {
        case State::kInit:
          if (is_protocol_suffix()) rewind_and_set_state(State::kProtocol);
          break;
        case State::kProtocol:
          if (is_protocol_suffix()) {
            // The protocol is compiled now: whether it matches a special scheme decides the
            // default pathname and whether the authority is looked for.
            if (auto r = compute_protocol_matches_special_scheme(); !r) {
              return Unexpected<Error>{r.error()};
            }
            // `skip` counts the ":" alone, or the ":" and both slashes. Slashes lead to the
            // authority whatever the scheme, and a special scheme leads there even without them.
            State next_state = State::kPathname;
            size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::kAuthority;
              skip = 3;
            } else if (m_protocol_matches_special_scheme) {
              next_state = State::kAuthority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::kAuthority:
          // An "@" before the first "/", "?" or "#" means that credentials come first, so the scan
          // restarts as a username; otherwise it restarts as a hostname.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::kUsername);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::kHostname);
          }
          break;
        case State::kUsername:
          if (is_password_prefix()) {
            change_state(State::kPassword, 1);
          } else if (is_identity_terminator()) {
            change_state(State::kHostname, 1);
          }
          break;
        case State::kPassword:
          if (is_identity_terminator()) change_state(State::kHostname, 1);
          break;
        case State::kHostname:
          // Colons between brackets belong to an IPv6 address: in "[::1]:80" the first two are met
          // at depth 1, and only the last, at depth 0, starts the port.
          if (is_ipv6_open()) {
            ++m_ipv6_bracket_depth;
          } else if (is_ipv6_close()) {
            --m_ipv6_bracket_depth;
          } else if (is_port_prefix() && m_ipv6_bracket_depth == 0) {
            change_state(State::kPort, 1);
          } else if (is_pathname_start()) {
            // A skip of 0 keeps the "/" as the first code point of the pathname, while "?" and "#"
            // are dropped by a skip of 1.
            change_state(State::kPathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kPort:
          if (is_pathname_start()) {
            change_state(State::kPathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kPathname:
          if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kSearch:
          if (is_hash_prefix()) change_state(State::kHash, 1);
          break;
        case State::kHash:
        case State::kDone:
          break;
      }
      m_token_index += m_token_increment;
    }
    // A hostname without a port means the default port: "https://example.com/*" does not
    // match "https://example.com:8443/".
    if (m_result.hostname && !m_result.port) m_result.port = std::string();
    return std::move(m_result);
  }

 private:
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::kProtocol:
        return &m_result.protocol;
      case State::kUsername:
        return &m_result.username;
      case State::kPassword:
        return &m_result.password;
      case State::kHostname:
        return &m_result.hostname;
      case State::kPort:
        return &m_result.port;
      case State::kPathname:
        return &m_result.pathname;
      case State::kSearch:
        return &m_result.search;
      case State::kHash:
        return &m_result.hash;
      default:
        return nullptr;
    }
  }

  static bool is_one_of(State s, std::initializer_list<State> states) {
    for (const State t : states) {
      if (s == t) return true;
    }
    return false;
  }

  // Closes the current component and opens the next one `skip` tokens further on. The text must be
  // stored first, because make_component_string() reads m_component_start and m_token_index, which
  // are moved below.
  void change_state(State new_state, size_t skip) {
    if (std::optional<std::string>* f = field(m_state)) *f = make_component_string();
    // Components that were jumped over become empty rather than unset once a later one is begun.
    // Leaving kInit is exempt, so "?q" sets the search alone.
    if (m_state != State::kInit && new_state != State::kDone) {
      if (is_one_of(m_state,
                    {State::kProtocol, State::kAuthority, State::kUsername, State::kPassword}) &&
          is_one_of(new_state, {State::kPort, State::kPathname, State::kSearch, State::kHash}) &&
          !m_result.hostname) {
        m_result.hostname = std::string();
      }
      if (is_one_of(m_state, {State::kProtocol, State::kAuthority, State::kUsername,
                              State::kPassword, State::kHostname, State::kPort}) &&
          is_one_of(new_state, {State::kSearch, State::kHash}) && !m_result.pathname) {
        m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
      }
      // A hash right after a pathname, as in "/a#b", passes over the search, which becomes empty.
      if (is_one_of(m_state,
                    {State::kProtocol, State::kAuthority, State::kUsername, State::kPassword,
                     State::kHostname, State::kPort, State::kPathname}) &&
          new_state == State::kHash && !m_result.search) {
        m_result.search = std::string();
      }
    }
    m_state = new_state;
    m_token_index += skip;
    m_component_start = m_token_index;
    m_token_increment = 0;
  }

  void rewind() {
    m_token_index = m_component_start;
    m_token_increment = 0;
  }
  // Unlike change_state(), stores nothing and keeps m_component_start, so the new state reads the
  // same text from its beginning.
  void rewind_and_set_state(State state) {
    rewind();
    m_state = state;
  }

  // Lets next_is_authority_slashes() look two tokens ahead near the end of the list: an index past
  // it gives the last token. The list must not be empty.
  const Token& safe_token(size_t index) const {
    if (index < m_tokens.size()) return m_tokens[index];
    return m_tokens.back();  // the "end" token
  }

  // Looks at the type as well as the text. A ":" that begins a name, as in ":id", is part of a
  // kName token, so it is not taken for a delimiter.
  bool is_non_special_pattern_char(size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(m_token_index + 1, "/") &&
           is_non_special_pattern_char(m_token_index + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, "/"); }
  // A "?" can also arrive with a type that the first test does not accept, and then the token
  // before it decides. In "/:id?" it follows a kName and is a modifier; in "/a?b" it follows a
  // plain character and starts the search.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(m_token_index, "?")) return true;
    if (m_tokens[m_token_index].value != "?") return false;
    // A "?" right after a name, regexp, group close or asterisk is a modifier.
    if (m_token_index == 0) return true;
    const Token& previous = safe_token(m_token_index - 1);
    return previous.type != TokenType::kName && previous.type != TokenType::kRegexp &&
           previous.type != TokenType::kClose && previous.type != TokenType::kAsterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, "#"); }
  bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::kOpen; }
  bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::kClose; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, "]"); }

  // Cuts the text out of m_input by the tokens' offsets, so escapes and groups stay as written.
  // The current token is the delimiter and is left out: for "https:" start is 0 and end is 5,
  // which gives "https".
  std::string make_component_string() const {
    const Token& token = m_tokens[m_token_index];
    const size_t start = safe_token(m_component_start).index;
    const size_t end = token.index;
    if (end <= start) return {};
    return to_utf8(std::u32string_view(m_input).substr(start, end - start));
  }

  // Must run before change_state() leaves kProtocol, while the current token is still the ":" and
  // make_component_string() yields the protocol. A protocol that does not compile fails the whole
  // parse.
  Result<void> compute_protocol_matches_special_scheme() {
    auto component =
        compile_component(make_component_string(), canonicalize_protocol, default_options());
    if (!component) return Unexpected<Error>{std::move(component).error()};
    if (protocol_component_matches_special_scheme(*component)) {
      m_protocol_matches_special_scheme = true;
    }
    return {};
  }

  std::u32string m_input;
  std::vector<Token> m_tokens;
  UrlPatternInit m_result;
  // An index into m_tokens, as m_token_index is, not an offset into m_input.
  size_t m_component_start = 0;
  size_t m_token_index = 0;
  size_t m_token_increment = 1;
  size_t m_group_depth = 0;
  long m_ipv6_bracket_depth = 0;
  bool m_protocol_matches_special_scheme = false;
  State m_state = State::kInit;
};

}  // namespace
}  // namespace detail

Result<UrlPatternInit> parse_constructor_string(std::string_view pattern) {
  // The lenient tokenizer rereads the rest of the pattern at every unclosed "(": bound the
  // length, as UrlPattern::create does.
  if (pattern.size() > 8192) return fail("invalid URL pattern: longer than 8192 bytes");
  try {
    // to_code_points() needs well-formed UTF-8, so other input is repaired first instead of being
    // refused.
    const std::string valid =
        is_valid_utf8(pattern) ? std::string(pattern) : to_valid_utf8(pattern);
    std::u32string input = detail::to_code_points(valid);
    auto tokens = detail::tokenize(input, detail::TokenizePolicy::kLenient);
    if (!tokens) return Unexpected<Error>{std::move(tokens).error()};
    // Tokenizing has to come before this, since `input` is moved from here.
    return detail::ConstructorStringParser(std::move(input), std::move(*tokens)).run();
  } catch (const std::exception&) {
    return fail("invalid URL pattern: out of memory");
  }
}

}  // namespace webapp::url
