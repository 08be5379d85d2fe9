// The check a dev-server build runs on KELVO_DEV_SERVER_URL before anything is compiled: our
// URL parser decides, and only http and https pages pass, in their parsed form.

#include "tools/dev_server_url.hpp"

#include <gtest/gtest.h>

namespace kelvo::tools {
namespace {

// Feeds URL texts to the dev-server check, and one URL to the generator of the header that carries
// it into the build. For each row `accepted` picks the side of the outcome that must equal
// `result` in full: the normalised URL or the error message.
struct UrlCase {
  const char* text;
  const char* result;  // the parsed URL, or the reason for refusing it
  bool accepted;
};

// The angle brackets make spaces at either end visible in test output, as in the row with a padded
// address.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << "<" << c.text << ">"; }

class DevServerUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DevServerUrl, IsCheckedByOurParser) {
  const UrlCase& c = GetParam();
  const auto checked = check_dev_server_url(c.text);
  if (c.accepted) {
    ASSERT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(*checked, c.result);
  } else {
    ASSERT_FALSE(checked) << *checked;
    EXPECT_EQ(checked.error().message, c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DevServerUrl,
    ::testing::Values(
        UrlCase{"http://127.0.0.1:5173/", "http://127.0.0.1:5173/", true},
        UrlCase{"http://localhost:5173", "http://localhost:5173/", true},
        UrlCase{"HTTP://LocalHost:5173/src/?a b", "http://localhost:5173/src/?a%20b", true},
        UrlCase{"https://dev.example:443/app", "https://dev.example/app", true},
        UrlCase{"http://[::1]:3000/", "http://[::1]:3000/", true},
        UrlCase{"  http://127.0.0.1:8080/  ", "http://127.0.0.1:8080/", true},
        UrlCase{"http://", "host-missing", false},
        UrlCase{"httpx", "missing-scheme-non-relative-URL", false},
        UrlCase{"127.0.0.1:5173", "missing-scheme-non-relative-URL", false},
        UrlCase{"localhost:5173", "the scheme is localhost, not http or https", false},
        UrlCase{"http://127.0.0.1:99999/", "port-out-of-range", false},
        UrlCase{"http://exa mple/", "domain-invalid-code-point", false},
        UrlCase{"file:///srv/page/index.html", "the scheme is file, not http or https", false},
        UrlCase{"kelvo://localhost/index.html", "the scheme is kelvo, not http or https", false},
        UrlCase{"ws://127.0.0.1:5173/", "the scheme is ws, not http or https", false}));

TEST(DevServerHeader, HoldsTheCheckedTextByteForByte) {
  // Letters and digits stay as they are and the other characters here become three-digit octal
  // escapes, such as `:` to `\072`. An octal escape ends after three digits, so the port digit in
  // `\0721` remains a character of its own; a hexadecimal escape would swallow it.
  const std::string header = dev_server_header("http://h:1/a\"b\\c?x");
  EXPECT_NE(header.find("inline constexpr std::string_view dev_server_url = "
                        "\"http\\072\\057\\057h\\0721\\057a\\042b\\134c\\077x\";"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("namespace kelvo::build {"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::tools
