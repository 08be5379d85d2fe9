#pragma once
// A URL after the WHATWG URL Standard's basic URL parser: parsing with or without a base,
// the component getters and setters of the URL API, and origin serialisation.
//
// Input is UTF-8. Ill-formed sequences are read as U+FFFD, the way a decoder hands text to
// the parser, so every byte string gives either a URL or a ParseFailure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/url/host.hpp"
#include "webapp/url/parse_failure.hpp"

namespace webapp::url {

namespace detail {
class BasicUrlParser;
}

class Url {
 public:
  // Parses `input`, against `base` when one is given.
  static Result<Url, ParseFailure> parse(std::string_view input, const Url* base = nullptr);
  // Parses `base` first; a base that fails to parse fails the whole parse, with its reason.
  static Result<Url, ParseFailure> parse(std::string_view input, std::string_view base);

  // The serialisations the URL API exposes.
  std::string href() const;
  std::string origin() const;  // "null" for an opaque origin
  std::string protocol() const;
  std::string username() const { return m_username; }
  std::string password() const { return m_password; }
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const { return m_path; }
  std::string search() const;
  std::string hash() const;

  // The URL record underneath.
  const std::string& scheme() const { return m_scheme; }
  bool is_special() const;
  bool has_opaque_path() const { return m_opaque_path; }
  bool has_host() const { return m_host.has_value(); }
  const std::optional<Host>& host_record() const { return m_host; }
  std::optional<uint16_t> port_number() const { return m_port; }
  const std::optional<std::string>& query() const { return m_query; }
  const std::optional<std::string>& fragment() const { return m_fragment; }
  bool includes_credentials() const { return !m_username.empty() || !m_password.empty(); }
  // The URL serialiser without the fragment.
  std::string href_without_fragment() const;

  // The setters of the URL API. Like the API they ignore a value they cannot use, except
  // set_href, which reports a value that does not parse and leaves the URL as it was.
  Result<void, ParseFailure> set_href(std::string_view value);
  void set_protocol(std::string_view value);
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  void set_host(std::string_view value);
  void set_hostname(std::string_view value);
  void set_port(std::string_view value);
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);
  void set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class detail::BasicUrlParser;

  bool cannot_have_username_password_port() const;

  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  std::optional<Host> m_host;
  std::optional<uint16_t> m_port;
  // Serialised: a list path is kept as "/seg/seg" (the list « "" » is "/", the empty list
  // ""), an opaque path as its own text.
  std::string m_path;
  bool m_opaque_path = false;
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
};

}  // namespace webapp::url
