#include "webapp/url/url_parser.hpp"

#include <cstddef>
#include <string>

#include "webapp/base/utf8.hpp"
#include "webapp/url/code_points.hpp"
#include "webapp/url/host.hpp"
#include "webapp/url/percent_encoding.hpp"
#include "webapp/url/scheme.hpp"
#include "webapp/url/url.hpp"

namespace webapp::url::detail {
namespace {

constexpr int kEof = -1;

Unexpected<ParseFailure> failure(const char* name) { return {ParseFailure{name}}; }
// A state override that refuses a value: only the setters see it, and they ignore it.
Unexpected<ParseFailure> refused() { return failure("state-override-refused"); }

constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// A Windows drive letter: an ASCII alpha followed by U+003A (:) or U+007C (|).
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// Starts with a Windows drive letter: the first two code points are one, and the string is
// two code points long or its third is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#).
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}
// A single-dot URL path segment: "." or an ASCII case-insensitive match for "%2e".
bool is_single_dot(std::string_view s) {
  return s == "." || equals_ascii_case_insensitive(s, "%2e");
}
// A double-dot URL path segment: ".." or a case-insensitive ".%2e", "%2e.", or "%2e%2e".
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_case_insensitive(s, ".%2e") ||
         equals_ascii_case_insensitive(s, "%2e.") || equals_ascii_case_insensitive(s, "%2e%2e");
}

// The path of a URL without an opaque path is kept serialised ("/a/b"): its items are the
// texts between the slashes.
std::string_view path_first(const std::string& path) {
  if (path.empty()) return {};
  const size_t end = path.find('/', 1);
  return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

}  // namespace

void BasicUrlParser::set_scheme(Url& url, std::string_view scheme) { url.m_scheme = scheme; }
void BasicUrlParser::set_path_opaque(Url& url) {
  url.m_path.clear();
  url.m_opaque_path = true;
}
void BasicUrlParser::clear_path(Url& url) {
  url.m_path.clear();
  url.m_opaque_path = false;
}
void BasicUrlParser::set_query(Url& url, std::string_view query) { url.m_query = query; }
void BasicUrlParser::set_fragment(Url& url, std::string_view fragment) {
  url.m_fragment = fragment;
}

Result<void, ParseFailure> BasicUrlParser::run(std::string_view raw_input, const Url* base,
                                               Url& url, const ParserState* state_override) {
  // The parser takes a scalar value string: ill-formed UTF-8 reads as U+FFFD.
  std::string owned;
  std::string_view input = raw_input;
  if (!is_ascii(input) && !is_valid_utf8(input)) {
    owned = to_valid_utf8(input);
    input = owned;
  }
  // If url is not given: remove any leading and trailing C0 control or space from input.
  if (state_override == nullptr) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  }
  // Remove all ASCII tab or newline from input.
  bool has_tab_or_newline = false;
  for (const char c : input) has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
  if (has_tab_or_newline) {
    std::string cleaned;
    cleaned.reserve(input.size());
    for (const char c : input) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    owned = std::move(cleaned);
    input = owned;
  }

  const auto shorten = [&url] {
    // Shorten url's path: if url's scheme is "file", path's size is 1, and path[0] is a
    // normalized Windows drive letter, then return; remove path's last item, if any.
    // The last "/" starts the last item; at 0 the path has one item. Looking from the end
    // keeps "file:" paths with many ".." segments linear.
    const size_t slash = url.m_path.rfind('/');
    if (slash == std::string::npos) return;
    if (slash == 0 && url.m_scheme == "file" &&
        is_normalized_windows_drive_letter(std::string_view(url.m_path).substr(1))) {
      return;
    }
    url.m_path.resize(slash);
  };

  ParserState state = state_override != nullptr ? *state_override : ParserState::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto n = static_cast<ptrdiff_t>(input.size());
  const auto at = [&](ptrdiff_t p) -> int {
    return p >= 0 && p < n ? static_cast<unsigned char>(input[static_cast<size_t>(p)]) : kEof;
  };
  const auto rest = [&](ptrdiff_t p) { return input.substr(static_cast<size_t>(p)); };
  ptrdiff_t pointer = 0;

  // Whether url is special, kept up to date wherever its scheme changes.
  bool special = is_special_scheme(url.m_scheme);
  const auto set_scheme = [&](std::string_view scheme) {
    url.m_scheme = scheme;
    special = is_special_scheme(url.m_scheme);
  };

  for (;; ++pointer) {
    const int c = at(pointer);
    switch (state) {
      case ParserState::kSchemeStart:
        if (is_ascii_alpha(c)) {
          // If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme
          // state.
          buffer += ascii_lower(static_cast<char>(c));
          state = ParserState::kScheme;
        } else if (state_override == nullptr) {
          // Otherwise, if state override is not given, set state to no scheme state and
          // decrease pointer by 1.
          state = ParserState::kNoScheme;
          --pointer;
        } else {
          return refused();
        }
        break;

      case ParserState::kScheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // Otherwise, if c is U+003A (:), then:
          if (state_override != nullptr) {
            // A state override keeps a URL special or not special, keeps credentials and
            // ports away from "file", and keeps an empty "file" host.
            const bool url_special = is_special_scheme(url.m_scheme);
            const bool buffer_special = is_special_scheme(buffer);
            if (url_special != buffer_special) return {};
            if ((url.includes_credentials() || url.m_port) && buffer == "file") return {};
            if (url.m_scheme == "file" && url.m_host && url.m_host->kind == Host::Kind::kEmpty) {
              return {};
            }
          }
          set_scheme(buffer);
          if (state_override != nullptr) {
            // If url's port is url's scheme's default port, then set url's port to null.
            if (url.m_port && url.m_port == default_port(url.m_scheme)) url.m_port.reset();
            return {};
          }
          buffer.clear();
          if (url.m_scheme == "file") {
            // If url's scheme is "file": set state to file state.
            state = ParserState::kFile;
          } else if (special && base != nullptr && base->m_scheme == url.m_scheme) {
            // Otherwise, if url is special, base is non-null, and base's scheme is url's
            // scheme: set state to special relative or authority state.
            state = ParserState::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = ParserState::kSpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            // Otherwise, if remaining starts with an U+002F (/), set state to path or
            // authority state and increase pointer by 1.
            state = ParserState::kPathOrAuthority;
            ++pointer;
          } else {
            // Otherwise, set url's path to the empty string and set state to opaque path
            // state.
            url.m_path.clear();
            url.m_opaque_path = true;
            state = ParserState::kOpaquePath;
          }
        } else if (state_override == nullptr) {
          // Otherwise, if state override is not given, set buffer to the empty string, state
          // to no scheme state, and start over (from the first code point in input).
          buffer.clear();
          state = ParserState::kNoScheme;
          pointer = -1;
        } else {
          return refused();
        }
        break;

      case ParserState::kNoScheme:
        // If base is null, or base has an opaque path and c is not U+0023 (#),
        // missing-scheme-non-relative-URL validation error, return failure.
        if (base == nullptr || (base->m_opaque_path && c != '#')) {
          return failure("missing-scheme-non-relative-URL");
        }
        if (base->m_opaque_path && c == '#') {
          // Otherwise, if base has an opaque path and c is U+0023 (#), take base's scheme,
          // path and query, set url's fragment to the empty string, and set state to
          // fragment state.
          set_scheme(base->m_scheme);
          url.m_path = base->m_path;
          url.m_opaque_path = true;
          url.m_query = base->m_query;
          url.m_fragment.emplace();
          state = ParserState::kFragment;
        } else if (base->m_scheme != "file") {
          state = ParserState::kRelative;
          --pointer;
        } else {
          state = ParserState::kFile;
          --pointer;
        }
        break;

      case ParserState::kSpecialRelativeOrAuthority:
        // If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
        // authority ignore slashes state and increase pointer by 1.
        if (c == '/' && at(pointer + 1) == '/') {
          state = ParserState::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = ParserState::kRelative;
          --pointer;
        }
        break;

      case ParserState::kPathOrAuthority:
        if (c == '/') {
          state = ParserState::kAuthority;
        } else {
          state = ParserState::kPath;
          --pointer;
        }
        break;

      case ParserState::kRelative:
        // Set url's scheme to base's scheme.
        set_scheme(base->m_scheme);
        if (c == '/') {
          state = ParserState::kRelativeSlash;
        } else if (special && c == '\\') {
          // Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus
          // validation error, set state to relative slash state.
          state = ParserState::kRelativeSlash;
        } else {
          // Otherwise: take base's username, password, host, port, a clone of its path, and
          // its query.
          url.m_username = base->m_username;
          url.m_password = base->m_password;
          url.m_host = base->m_host;
          url.m_port = base->m_port;
          url.m_path = base->m_path;
          url.m_opaque_path = base->m_opaque_path;
          url.m_query = base->m_query;
          if (c == '?') {
            url.m_query.emplace();
            state = ParserState::kQuery;
          } else if (c == '#') {
            url.m_fragment.emplace();
            state = ParserState::kFragment;
          } else if (c != kEof) {
            // Otherwise, if c is not the EOF code point: set url's query to null, shorten
            // url's path, set state to path state and decrease pointer by 1.
            url.m_query.reset();
            shorten();
            state = ParserState::kPath;
            --pointer;
          }
        }
        break;

      case ParserState::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          // If url is special and c is U+002F (/) or U+005C (\), set state to special
          // authority ignore slashes state.
          state = ParserState::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = ParserState::kAuthority;
        } else {
          // Otherwise, take base's username, password, host, and port, set state to path
          // state, and then, decrease pointer by 1.
          url.m_username = base->m_username;
          url.m_password = base->m_password;
          url.m_host = base->m_host;
          url.m_port = base->m_port;
          state = ParserState::kPath;
          --pointer;
        }
        break;

      case ParserState::kSpecialAuthoritySlashes:
        if (c == '/' && at(pointer + 1) == '/') {
          state = ParserState::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          // Otherwise, special-scheme-missing-following-solidus validation error, set state
          // to special authority ignore slashes state and decrease pointer by 1.
          state = ParserState::kSpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case ParserState::kSpecialAuthorityIgnoreSlashes:
        // If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
        // decrease pointer by 1.
        if (c != '/' && c != '\\') {
          state = ParserState::kAuthority;
          --pointer;
        }
        break;

      case ParserState::kAuthority:
        if (c == '@') {
          // If c is U+0040 (@): invalid-credentials validation error; if atSignSeen is true,
          // then prepend "%40" to buffer.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // For each codePoint in buffer: the first U+003A (:) starts the password; every
          // other code point is UTF-8 percent-encoded using the userinfo percent-encode set.
          std::string_view pending = buffer;
          while (!pending.empty()) {
            const size_t colon = password_token_seen ? std::string_view::npos : pending.find(':');
            std::string& target = password_token_seen ? url.m_password : url.m_username;
            utf8_percent_encode(pending.substr(0, colon), EncodeSet::kUserinfo, target);
            if (colon == std::string_view::npos) break;
            password_token_seen = true;
            pending.remove_prefix(colon + 1);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // If atSignSeen is true and buffer is the empty string, host-missing validation
          // error, return failure.
          if (at_sign_seen && buffer.empty()) return failure("host-missing");
          // Decrease pointer by buffer's code point length + 1, set buffer to the empty
          // string, and set state to host state.
          pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = ParserState::kHost;
        } else {
          // Otherwise, append c to buffer: the whole run up to the next code point that
          // matters here.
          ptrdiff_t end = pointer + 1;
          while (end < n) {
            const char d = input[static_cast<size_t>(end)];
            if (d == '@' || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++end;
          }
          buffer.append(
              input.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer)));
          pointer = end - 1;
        }
        break;

      case ParserState::kHost:
      case ParserState::kHostname:
        if (state_override != nullptr && url.m_scheme == "file") {
          // If state override is given and url's scheme is "file", then decrease pointer by
          // 1 and set state to file host state.
          --pointer;
          state = ParserState::kFileHost;
        } else if (c == ':' && !inside_brackets) {
          // Otherwise, if c is U+003A (:) and insideBrackets is false:
          // If buffer is the empty string, host-missing validation error, return failure.
          if (buffer.empty()) return failure("host-missing");
          // If state override is given and state override is hostname state, then return
          // failure.
          if (state_override != nullptr && *state_override == ParserState::kHostname) {
            return refused();
          }
          auto host = parse_host(buffer, !special);
          if (!host) return Unexpected<ParseFailure>{std::move(host).error()};
          url.m_host = std::move(*host);
          buffer.clear();
          state = ParserState::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          // If url is special and buffer is the empty string, host-missing validation error,
          // return failure.
          if (special && buffer.empty()) return failure("host-missing");
          // Otherwise, if state override is given, buffer is the empty string, and either url
          // includes credentials or url's port is non-null, return failure.
          if (state_override != nullptr && buffer.empty() &&
              (url.includes_credentials() || url.m_port)) {
            return refused();
          }
          auto host = parse_host(buffer, !special);
          if (!host) return Unexpected<ParseFailure>{std::move(host).error()};
          url.m_host = std::move(*host);
          buffer.clear();
          state = ParserState::kPathStart;
          if (state_override != nullptr) return {};
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          // Append c to buffer, with the run of code points that follows it and cannot end
          // the host.
          ptrdiff_t end = pointer + 1;
          while (end < n) {
            const char d = input[static_cast<size_t>(end)];
            if (d == ':' || d == '[' || d == ']' || d == '/' || d == '?' || d == '#' ||
                (special && d == '\\')) {
              break;
            }
            ++end;
          }
          buffer.append(
              input.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer)));
          pointer = end - 1;
        }
        break;

      case ParserState::kPort:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   state_override != nullptr) {
          if (!buffer.empty()) {
            // Let port be the mathematical integer value that is represented by buffer in
            // radix-10; if port is not a 16-bit unsigned integer, port-out-of-range
            // validation error, return failure.
            uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 0xFFFF) return failure("port-out-of-range");
            }
            // Set url's port to null, if port is url's scheme's default port; otherwise to
            // port.
            if (default_port(url.m_scheme) == port) {
              url.m_port.reset();
            } else {
              url.m_port = static_cast<uint16_t>(port);
            }
            buffer.clear();
            if (state_override != nullptr) return {};
          }
          if (state_override != nullptr) return refused();
          state = ParserState::kPathStart;
          --pointer;
        } else {
          return failure("port-invalid");
        }
        break;

      case ParserState::kFile:
        // Set url's scheme to "file" and url's host to the empty string.
        set_scheme("file");
        url.m_host = Host{Host::Kind::kEmpty, {}};
        if (c == '/' || c == '\\') {
          state = ParserState::kFileSlash;
        } else if (base != nullptr && base->m_scheme == "file") {
          // Otherwise, if base is non-null and base's scheme is "file": take base's host, a
          // clone of its path, and its query.
          url.m_host = base->m_host;
          url.m_path = base->m_path;
          url.m_opaque_path = base->m_opaque_path;
          url.m_query = base->m_query;
          if (c == '?') {
            url.m_query.emplace();
            state = ParserState::kQuery;
          } else if (c == '#') {
            url.m_fragment.emplace();
            state = ParserState::kFragment;
          } else if (c != kEof) {
            url.m_query.reset();
            // If the code point substring from pointer to the end of input does not start
            // with a Windows drive letter, then shorten url's path; otherwise set url's path
            // to « ».
            if (!starts_with_windows_drive_letter(rest(pointer))) {
              shorten();
            } else {
              url.m_path.clear();
            }
            state = ParserState::kPath;
            --pointer;
          }
        } else {
          state = ParserState::kPath;
          --pointer;
        }
        break;

      case ParserState::kFileSlash:
        if (c == '/' || c == '\\') {
          state = ParserState::kFileHost;
        } else {
          if (base != nullptr && base->m_scheme == "file") {
            url.m_host = base->m_host;
            // If the substring from pointer does not start with a Windows drive letter and
            // base's path[0] is a normalized Windows drive letter, then append base's path[0]
            // to url's path.
            if (!starts_with_windows_drive_letter(rest(pointer)) && !base->m_opaque_path &&
                !base->m_path.empty() &&
                is_normalized_windows_drive_letter(path_first(base->m_path))) {
              url.m_path += '/';
              url.m_path += path_first(base->m_path);
            }
          }
          state = ParserState::kPath;
          --pointer;
        }
        break;

      case ParserState::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (state_override == nullptr && is_windows_drive_letter(buffer)) {
            // If state override is not given and buffer is a Windows drive letter,
            // file-invalid-Windows-drive-letter-host validation error, set state to path
            // state. buffer is not reset here and instead used in the path state.
            state = ParserState::kPath;
          } else if (buffer.empty()) {
            url.m_host = Host{Host::Kind::kEmpty, {}};
            if (state_override != nullptr) return {};
            state = ParserState::kPathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return Unexpected<ParseFailure>{std::move(host).error()};
            // If host is "localhost", then set host to the empty string.
            if (host->serialized == "localhost") *host = Host{Host::Kind::kEmpty, {}};
            url.m_host = std::move(*host);
            if (state_override != nullptr) return {};
            buffer.clear();
            state = ParserState::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case ParserState::kPathStart:
        if (special) {
          // If url is special: set state to path state; if c is neither U+002F (/) nor
          // U+005C (\), then decrease pointer by 1.
          state = ParserState::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (state_override == nullptr && c == '?') {
          url.m_query.emplace();
          state = ParserState::kQuery;
        } else if (state_override == nullptr && c == '#') {
          url.m_fragment.emplace();
          state = ParserState::kFragment;
        } else if (c != kEof) {
          state = ParserState::kPath;
          if (c != '/') --pointer;
        } else if (state_override != nullptr && !url.m_host) {
          // Otherwise, if state override is given and url's host is null, append the empty
          // string to url's path.
          url.m_path += '/';
        }
        break;

      case ParserState::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') ||
            (state_override == nullptr && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            // If buffer is a double-dot URL path segment: shorten url's path; if neither c is
            // U+002F (/), nor url is special and c is U+005C (\), append the empty string.
            shorten();
            if (!slash) url.m_path += '/';
          } else if (is_single_dot(buffer) && !slash) {
            url.m_path += '/';
          } else if (!is_single_dot(buffer)) {
            // If url's scheme is "file", url's path is empty, and buffer is a Windows drive
            // letter, then replace the second code point in buffer with U+003A (:).
            if (url.m_scheme == "file" && url.m_path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.m_path += '/';
            url.m_path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.m_query.emplace();
            state = ParserState::kQuery;
          }
          if (c == '#') {
            url.m_fragment.emplace();
            state = ParserState::kFragment;
          }
        } else {
          // UTF-8 percent-encode c using the path percent-encode set and append the result to
          // buffer. A run of ordinary bytes goes in at once.
          ptrdiff_t end = pointer + 1;
          while (end < n) {
            const char d = input[static_cast<size_t>(end)];
            if (d == '/' || (special && d == '\\') ||
                (state_override == nullptr && (d == '?' || d == '#'))) {
              break;
            }
            ++end;
          }
          utf8_percent_encode(
              input.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer)),
              EncodeSet::kPath, buffer);
          pointer = end - 1;
        }
        break;

      case ParserState::kOpaquePath:
        if (c == '?') {
          url.m_query.emplace();
          state = ParserState::kQuery;
        } else if (c == '#') {
          url.m_fragment.emplace();
          state = ParserState::kFragment;
        } else if (c == ' ') {
          // If remaining starts with U+003F (?) or U+0023 (#), then append "%20" to url's
          // path; otherwise append U+0020 SPACE.
          const int next = at(pointer + 1);
          url.m_path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          // UTF-8 percent-encode c using the C0 control percent-encode set and append the
          // result to url's path.
          const char b = static_cast<char>(c);
          utf8_percent_encode(std::string_view(&b, 1), EncodeSet::kC0Control, url.m_path);
        }
        break;

      case ParserState::kQuery: {
        // Everything up to U+0023 (#) (or to the end, under a state override) is
        // percent-encoded with the special-query set if url is special, else the query set.
        size_t end = input.size();
        if (state_override == nullptr) {
          const size_t hash = input.find('#', static_cast<size_t>(pointer));
          if (hash != std::string_view::npos) end = hash;
        }
        if (!url.m_query) url.m_query.emplace();
        utf8_percent_encode(
            input.substr(static_cast<size_t>(pointer), end - static_cast<size_t>(pointer)),
            special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery, *url.m_query);
        pointer = static_cast<ptrdiff_t>(end);
        if (pointer < n) {
          // If c is U+0023 (#), then set url's fragment to the empty string and state to
          // fragment state.
          url.m_fragment.emplace();
          state = ParserState::kFragment;
        }
        break;
      }

      case ParserState::kFragment:
        // UTF-8 percent-encode c using the fragment percent-encode set and append the result
        // to url's fragment: the rest of the input at once.
        if (!url.m_fragment) url.m_fragment.emplace();
        if (pointer < n) {
          utf8_percent_encode(rest(pointer), EncodeSet::kFragment, *url.m_fragment);
          pointer = n;
        }
        break;
    }
    if (pointer >= n) break;
  }
  return {};
}

}  // namespace webapp::url::detail
