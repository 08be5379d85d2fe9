// The URL parser and setters on arbitrary bytes. Besides the sanitizers it checks that a
// URL's serialisation parses back to the same URL, after parsing and after any setter.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "webapp/url/host.hpp"
#include "webapp/url/url.hpp"

namespace {

using webapp::url::Url;

void expect_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)url.origin();
  (void)url.host();
  (void)url.search();
  (void)url.hash();
}

void apply_setter(Url& url, unsigned which, std::string_view value) {
  switch (which % 10) {
    case 0:
      url.set_protocol(value);
      break;
    case 1:
      url.set_username(value);
      break;
    case 2:
      url.set_password(value);
      break;
    case 3:
      url.set_host(value);
      break;
    case 4:
      url.set_hostname(value);
      break;
    case 5:
      url.set_port(value);
      break;
    case 6:
      url.set_pathname(value);
      break;
    case 7:
      url.set_search(value);
      break;
    case 8:
      url.set_hash(value);
      break;
    default:
      (void)url.set_href(value);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const url_fuzz::Input in = url_fuzz::split(data, size);
  const std::string_view first = url_fuzz::field(in, 0);
  switch (in.selector % 4) {
    case 0: {
      // The whole text as one URL.
      const std::string_view all(reinterpret_cast<const char*>(data), size);
      if (auto url = Url::parse(all.substr(size > 0 ? 1 : 0))) expect_round_trip(*url);
      break;
    }
    case 1: {
      // An input against a base.
      if (auto url = Url::parse(first, url_fuzz::field(in, 1))) expect_round_trip(*url);
      break;
    }
    case 2: {
      // A URL, then a setter with a value.
      auto url = Url::parse(first);
      if (!url) break;
      apply_setter(*url, in.selector / 4u, url_fuzz::field(in, 1));
      expect_round_trip(*url);
      break;
    }
    default:
      (void)webapp::url::parse_host(first, (in.selector & 4) != 0);
      break;
  }
  return 0;
}
