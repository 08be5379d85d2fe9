// The URL parser beyond the web-platform-tests data: the failure names the shell prints, and
// input no browser would send.
#include "webapp/url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using webapp::url::Url;

struct FailureCase {
  const char* input;
  const char* base;  // nullptr: no base
  const char* name;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its output, so it has to stay in the namespace of FailureCase.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << "<" << c.input << ">" << (c.base ? std::string(" against <") + c.base + ">" : "");
}

class FailureName : public ::testing::TestWithParam<FailureCase> {};

// The name is what "invalid KELVO_PANEL_URL: " prints, so it must be the validation error
// that ended parsing.
TEST_P(FailureName, IsTheValidationErrorThatEndedParsing) {
  const FailureCase& c = GetParam();
  // Without a base the one-argument call is used, so the null pointer is not passed on as text.
  const auto url = c.base ? Url::parse(c.input, c.base) : Url::parse(c.input);
  // ASSERT leaves the test here if parsing succeeded, because error() below needs a failed result.
  // The message is built only when the assertion fails, and then url holds a value, so reading
  // href() in it is valid.
  ASSERT_FALSE(url) << "parsed to " << url->href();
  EXPECT_EQ(url.error().name, c.name);
}

// Several inputs sit on a particular edge. Port 70000 is above 65535, and the port of twenty nines
// is also above the largest 64-bit number, so an accumulator that wraps round would be noticed. In
// "7z" a digit comes first, so the error arises in the middle of the port. The host "test.42" ends
// in a number and is therefore read as an IPv4 address, which makes "test" the non-numeric part.
// "[1:2:3]" has three of the eight pieces and no "::" to fill the rest.
INSTANTIATE_TEST_SUITE_P(
    Names, FailureName,
    ::testing::Values(
        FailureCase{"", nullptr, "missing-scheme-non-relative-URL"},
        FailureCase{"app/wellbeing", nullptr, "missing-scheme-non-relative-URL"},
        FailureCase{"x", "mailto:someone@example.org", "missing-scheme-non-relative-URL"},
        FailureCase{"https://example.org:7z", nullptr, "port-invalid"},
        FailureCase{"https://example.org:70000", nullptr, "port-out-of-range"},
        FailureCase{"https://example.org:99999999999999999999", nullptr, "port-out-of-range"},
        FailureCase{"foo://exa[mple.org", nullptr, "host-invalid-code-point"},
        FailureCase{"https://exa mple.org", nullptr, "domain-invalid-code-point"},
        FailureCase{"https://exa%23mple.org", nullptr, "domain-invalid-code-point"},
        FailureCase{"https://xn--a.\xC3\xA9xn--/", nullptr, "domain-to-ASCII"},
        FailureCase{"https://#fragment", nullptr, "host-missing"},
        FailureCase{"https://user:pass@", nullptr, "host-missing"},
        FailureCase{"https://1.2.3.4.5/", nullptr, "IPv4-too-many-parts"},
        FailureCase{"https://test.42", nullptr, "IPv4-non-numeric-part"},
        FailureCase{"https://255.255.4000.1", nullptr, "IPv4-out-of-range-part"},
        FailureCase{"https://[::1", nullptr, "IPv6-unclosed"},
        FailureCase{"https://[:1]", nullptr, "IPv6-invalid-compression"},
        FailureCase{"https://[1:2:3:4:5:6:7:8:9]", nullptr, "IPv6-too-many-pieces"},
        FailureCase{"https://[1::1::1]", nullptr, "IPv6-multiple-compression"},
        FailureCase{"https://[1:2:3!:4]", nullptr, "IPv6-invalid-code-point"},
        FailureCase{"https://[1:2:3]", nullptr, "IPv6-too-few-pieces"},
        FailureCase{"https://[ffff::127.0.0.4000]", nullptr, "IPv4-in-IPv6-out-of-range-part"},
        FailureCase{"https://[ffff::127.0.0]", nullptr, "IPv4-in-IPv6-too-few-parts"},
        // A base that fails fails the whole parse, with its own reason.
        FailureCase{"/app", "not a base", "missing-scheme-non-relative-URL"}));

// Pins the form of the components: search() keeps its leading question mark, while a port or
// fragment the URL does not have reads as an empty string.
TEST(Url, PanelUrlComponents) {
  const auto url = Url::parse("https://app.kelvo.app/app/wellbeing?standalone=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->origin(), "https://app.kelvo.app");
  EXPECT_EQ(url->hostname(), "app.kelvo.app");
  EXPECT_EQ(url->port(), "");
  EXPECT_EQ(url->pathname(), "/app/wellbeing");
  EXPECT_EQ(url->search(), "?standalone=1");
  EXPECT_EQ(url->hash(), "");
}

// 443 is the default port of https and vanishes from the serialised URL, while 8443 and 5173 are
// not defaults and stay. host() includes the port, unlike hostname().
TEST(Url, DefaultPortIsDroppedAndOtherPortsKept) {
  EXPECT_EQ(Url::parse("https://app.kelvo.app:443/")->href(), "https://app.kelvo.app/");
  EXPECT_EQ(Url::parse("https://app.kelvo.app:8443/")->origin(), "https://app.kelvo.app:8443");
  EXPECT_EQ(Url::parse("http://localhost:5173/app")->host(), "localhost:5173");
}

// Changes made to the copy through its setters must not reach the source. Setting an empty search
// removes the query with its question mark but leaves the fragment, so b ends as /b#y while a
// still has ?x#y.
TEST(Url, CopiesAreIndependent) {
  auto a = Url::parse("https://example.org/a?x#y");
  ASSERT_TRUE(a);
  Url b = *a;
  b.set_pathname("/b");
  b.set_search("");
  EXPECT_EQ(a->href(), "https://example.org/a?x#y");
  EXPECT_EQ(b.href(), "https://example.org/b#y");
}

// Bytes a page or a build setting could hold. Each gives a URL or a failure; a URL it gives
// serialises to text that parses back to itself.
struct MalformedCase {
  // Printed in place of the input, which can be 100,000 bytes long or hold bytes that are not
  // valid UTF-8.
  const char* label;
  // A std::string rather than a C string, because an input may hold NUL bytes, which would end a
  // const char* early.
  std::string input;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

// Checks a property instead of a fixed result for each input: parse, serialise, parse again,
// compare. Which way the first parse goes does not matter, so a new input needs no expected value.
TEST_P(Malformed, GivesAUrlOrAFailure) {
  const auto url = Url::parse(GetParam().input);
  if (!url) {
    EXPECT_FALSE(url.error().name.empty());
    return;
  }
  // The second parse starts from the serialised text and not from the input. The first pass may
  // change the input, for example by dropping a default port, but a second pass must find nothing
  // more to change.
  const std::string href = url->href();
  const auto again = Url::parse(href);
  ASSERT_TRUE(again) << href << " failed with " << again.error().name;
  EXPECT_EQ(again->href(), href);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Malformed,
    ::testing::Values(
        MalformedCase{"invalid UTF-8 in the path", "https://example.org/\xff\xfe/\xc3"},
        MalformedCase{"invalid UTF-8 in the host", "https://exa\xffmple.org/"},
        MalformedCase{"invalid UTF-8 in an opaque host", "foo://exa\x80mple/"},
        MalformedCase{"a lone surrogate as WTF-8", "https://example.org/\xed\xa0\x80?\xed\xbf\xbf"},
        MalformedCase{"a lone surrogate in the host", "https://a\xed\xa0\x80.org/"},
        MalformedCase{"NUL bytes", std::string("https://example.org/a\0b?\0#\0", 27)},
        MalformedCase{"only C0 controls and spaces", std::string("\x01\x02 \x1f\t\n", 6)},
        MalformedCase{"a huge port", "http://a:" + std::string(10000, '9') + "/"},
        MalformedCase{"a port of zeros", "http://a:" + std::string(10000, '0') + "/"},
        MalformedCase{"a very long host", "https://" + std::string(100000, 'a') + ".org/"},
        MalformedCase{"a very long non-ASCII host",
                      "https://" + std::string(30000, 'a') + "\xc3\xa9" + ".org/"},
        MalformedCase{"a very long label list", "https://" + std::string(50000, '.') + "a/"},
        MalformedCase{"a very long IPv4 number", "http://0x" + std::string(10000, 'f') + "/"},
        MalformedCase{"a very long IPv6 literal", "http://[" + std::string(10000, ':') + "]/"},
        MalformedCase{"a very long path", "https://example.org/" + std::string(100000, 'x')},
        MalformedCase{"many dot segments", "https://example.org/" +
                                               [] {
                                                 std::string s;
                                                 // Each round adds a segment and removes it again, so
                                                 // 100,000 bytes of input leave a path that never
                                                 // grows deep.
                                                 for (int i = 0; i < 20000; ++i) s += "a/../";
                                                 return s;
                                               }()},
        MalformedCase{"many @ signs", "https://" + std::string(20000, '@') + "a/"},
        MalformedCase{"a long file path shortened many times", "file:///" +
                                                                   std::string(50000, 'x') +
                                                                   [] {
                                                                     std::string s;
                                                                     // The first "/.." removes the long segment, and the
                                                                     // remaining 49,999 meet a path that is already
                                                                     // empty, where shortening has to do nothing.
                                                                     for (int i = 0; i < 50000; ++i)
                                                                       s += "/..";
                                                                     return s;
                                                                   }()},
        MalformedCase{"a long scheme", std::string(100000, 'a') + ":x"},
        MalformedCase{"punycode that does not decode", "https://xn--a.xn--/"}));

// The byte FF cannot occur in UTF-8, so it is decoded as U+FFFD. That character is EF BF BD in
// UTF-8, and these three bytes are what the path shows percent-encoded.
TEST(Url, InvalidUtf8ReadsAsReplacementCharacter) {
  const auto url = Url::parse("https://example.org/\xff");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD");
}

// The data follows the URL Standard after its change of June 2026: an ASCII host whose
// Punycode does not decode parses, lowercased.
TEST(Url, AsciiHostsWithInvalidPunycodeParse) {
  // The same label beside a non-ASCII one is a failure instead: see the "domain-to-ASCII" case
  // above.
  EXPECT_EQ(Url::parse("https://XN--A/")->hostname(), "xn--a");
  // The prefix with nothing after it is kept as it stands.
  EXPECT_EQ(Url::parse("https://xn--/")->href(), "https://xn--/");
}

// Conversion works label by label: "bücher" becomes "xn--", its ASCII letters "bcher" and a suffix
// that encodes the ü and its position, while "kelvo" and "app" stay as they are.
TEST(Url, InternationalHostsBecomePunycode) {
  EXPECT_EQ(Url::parse("https://bücher.kelvo.app/")->hostname(), "xn--bcher-kva.kelvo.app");
  // Fullwidth letters map to ASCII ones.
  EXPECT_EQ(Url::parse("https://ａｐｐ.kelvo.app/")->hostname(), "app.kelvo.app");
}

}  // namespace
