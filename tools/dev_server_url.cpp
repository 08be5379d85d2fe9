#include "tools/dev_server_url.hpp"

#include <cstdio>

#include "webapp/url/url.hpp"

namespace kelvo::tools {

webapp::Result<std::string> check_dev_server_url(std::string_view text) {
  auto url = webapp::url::Url::parse(text);
  if (!url) return webapp::fail(url.error().name);
  // Only a page the window can load over the network; its origin is what the build allows.
  if (url->scheme() != "http" && url->scheme() != "https") {
    return webapp::fail("the scheme is " + url->scheme() + ", not http or https");
  }
  return url->href();
}

std::string dev_server_header(std::string_view checked_url) {
  // Every byte but letters and digits as an escape: the text needs no thought about quotes,
  // backslashes or trigraphs.
  std::string literal;
  for (const char c : checked_url) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
        (byte >= 'A' && byte <= 'Z')) {
      literal += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      literal += escape;
    }
  }
  return "#pragma once\n"
         "// Written by the build from KELVO_DEV_SERVER_URL, after our URL parser accepted it.\n\n"
         "#include <string_view>\n\n"
         "namespace kelvo::build {\n\n"
         "inline constexpr std::string_view dev_server_url = \"" +
         literal +
         "\";\n\n"
         "}  // namespace kelvo::build\n";
}

}  // namespace kelvo::tools
