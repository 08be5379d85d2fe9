#include "webapp/url/url.hpp"

#include <exception>

#include "webapp/base/utf8.hpp"
#include "webapp/url/percent_encoding.hpp"
#include "webapp/url/scheme.hpp"
#include "webapp/url/url_parser.hpp"

namespace webapp::url {

using detail::BasicUrlParser;
using detail::ParserState;

namespace {

// A setter ignores a value it cannot use, and so one it has no memory for.
void run_setter(std::string_view value, Url& url, ParserState state) {
  try {
    (void)BasicUrlParser::run(value, nullptr, url, &state);
  } catch (const std::exception&) {
  }
}

}  // namespace

Result<Url, ParseFailure> Url::parse(std::string_view input, const Url* base) {
  // Parsing allocates in proportion to the input; running out is a failure like any other.
  try {
    Url url;
    auto status = BasicUrlParser::run(input, base, url, nullptr);
    if (!status) return Unexpected<ParseFailure>{std::move(status).error()};
    return url;
  } catch (const std::exception&) {
    return Unexpected<ParseFailure>{ParseFailure{"out-of-memory"}};
  }
}

Result<Url, ParseFailure> Url::parse(std::string_view input, std::string_view base) {
  // Set parsedBase to the result of running the basic URL parser on base; if parsedBase is
  // failure, then return failure.
  auto parsed_base = parse(base);
  if (!parsed_base) return parsed_base;
  return parse(input, &*parsed_base);
}

bool Url::is_special() const { return is_special_scheme(m_scheme); }

std::string Url::href_without_fragment() const {
  // Let output be url's scheme and U+003A (:) concatenated.
  std::string output = m_scheme;
  output += ':';
  if (m_host) {
    // If url's host is non-null: append "//", the credentials if url includes them, the
    // serialised host, and U+003A (:) followed by url's port if it is non-null.
    output += "//";
    if (includes_credentials()) {
      output += m_username;
      if (!m_password.empty()) {
        output += ':';
        output += m_password;
      }
      output += '@';
    }
    output += m_host->serialized;
    if (m_port) {
      output += ':';
      output += std::to_string(*m_port);
    }
  } else if (!m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') {
    // If url's host is null, url does not have an opaque path, url's path's size is greater
    // than 1, and url's path[0] is the empty string, then append U+002F (/) followed by
    // U+002E (.) to output.
    output += "/.";
  }
  output += m_path;
  if (m_query) {
    output += '?';
    output += *m_query;
  }
  return output;
}

std::string Url::href() const {
  std::string output = href_without_fragment();
  if (m_fragment) {
    output += '#';
    output += *m_fragment;
  }
  return output;
}

std::string Url::origin() const {
  if (m_scheme == "blob") {
    // Let pathURL be the result of parsing the result of URL path serializing url; if its
    // scheme is "http", "https", or "file", return its origin; otherwise an opaque origin.
    auto path_url = parse(m_path);
    if (path_url && (path_url->m_scheme == "http" || path_url->m_scheme == "https")) {
      return path_url->origin();
    }
    return "null";
  }
  if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" ||
      m_scheme == "wss") {
    std::string output = m_scheme;
    output += "://";
    output += m_host ? m_host->serialized : std::string();
    if (m_port) {
      output += ':';
      output += std::to_string(*m_port);
    }
    return output;
  }
  // "file" is left to the reader: when in doubt, an opaque origin. Every other scheme has
  // an opaque origin.
  return "null";
}

std::string Url::protocol() const { return m_scheme + ":"; }

std::string Url::host() const {
  if (!m_host) return {};
  if (!m_port) return m_host->serialized;
  return m_host->serialized + ":" + std::to_string(*m_port);
}

std::string Url::hostname() const { return m_host ? m_host->serialized : std::string(); }

std::string Url::port() const { return m_port ? std::to_string(*m_port) : std::string(); }

std::string Url::search() const {
  if (!m_query || m_query->empty()) return {};
  return "?" + *m_query;
}

std::string Url::hash() const {
  if (!m_fragment || m_fragment->empty()) return {};
  return "#" + *m_fragment;
}

bool Url::cannot_have_username_password_port() const {
  // A URL cannot have a username/password/port if its host is null or the empty string, or
  // its scheme is "file".
  return !m_host || m_host->kind == Host::Kind::kEmpty || m_scheme == "file";
}

Result<void, ParseFailure> Url::set_href(std::string_view value) {
  auto parsed = parse(value);  // catches what it throws
  if (!parsed) return Unexpected<ParseFailure>{std::move(parsed).error()};
  *this = std::move(*parsed);
  return {};
}

void Url::set_protocol(std::string_view value) {
  // Basic URL parse the given value, followed by U+003A (:), with scheme start state as
  // state override.
  try {
    std::string input(value);
    input += ':';
    run_setter(input, *this, ParserState::kSchemeStart);
  } catch (const std::exception&) {
  }
}

void Url::set_username(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  try {
    m_username = utf8_percent_encode(to_valid_utf8(value), EncodeSet::kUserinfo);
  } catch (const std::exception&) {
  }
}

void Url::set_password(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  try {
    m_password = utf8_percent_encode(to_valid_utf8(value), EncodeSet::kUserinfo);
  } catch (const std::exception&) {
  }
}

void Url::set_host(std::string_view value) {
  if (m_opaque_path) return;
  const ParserState state = ParserState::kHost;
  run_setter(value, *this, state);
}

void Url::set_hostname(std::string_view value) {
  if (m_opaque_path) return;
  const ParserState state = ParserState::kHostname;
  run_setter(value, *this, state);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  if (value.empty()) {
    m_port.reset();
    return;
  }
  const ParserState state = ParserState::kPort;
  run_setter(value, *this, state);
}

void Url::set_pathname(std::string_view value) {
  if (m_opaque_path) return;
  m_path.clear();
  const ParserState state = ParserState::kPathStart;
  run_setter(value, *this, state);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    m_query.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  m_query.emplace();
  const ParserState state = ParserState::kQuery;
  run_setter(value, *this, state);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    m_fragment.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  m_fragment.emplace();
  const ParserState state = ParserState::kFragment;
  run_setter(value, *this, state);
}

}  // namespace webapp::url
