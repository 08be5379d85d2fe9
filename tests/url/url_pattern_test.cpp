// URL patterns as the access policy uses them, and input no test data holds: long URLs,
// malformed bytes, sharing between threads.
#include "webapp/url/url_pattern.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webapp/url/url.hpp"

namespace {

using webapp::url::compile_scope_pattern;
using webapp::url::UrlPattern;
using webapp::url::UrlPatternInit;

struct ScopeCase {
  const char* pattern;
  const char* url;
  bool matches;
};

void PrintTo(const ScopeCase& c, std::ostream* os) {
  *os << "\"" << c.pattern << "\" on <" << c.url << ">";
}

class ScopePattern : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopePattern, MatchesTheHostOnly) {
  const ScopeCase& c = GetParam();
  const auto pattern = compile_scope_pattern(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_EQ(pattern->test(c.url), c.matches);
}

constexpr const char* kApp = "https://app.kelvo.app";
constexpr const char* kSubdomains = "https://*.kelvo.app";

INSTANTIATE_TEST_SUITE_P(
    PolicyPatterns, ScopePattern,
    ::testing::Values(
        // The application origin: every path, query and fragment, on the default port.
        ScopeCase{kApp, "https://app.kelvo.app/app/wellbeing?standalone=1", true},
        ScopeCase{kApp, "https://app.kelvo.app", true},
        ScopeCase{kApp, "https://app.kelvo.app/", true},
        ScopeCase{kApp, "https://app.kelvo.app/a/b/c?x=1&y#top", true},
        ScopeCase{kApp, "https://app.kelvo.app:443/app", true},
        ScopeCase{kApp, "https://APP.Kelvo.APP/app", true},
        ScopeCase{kApp, "https://user:secret@app.kelvo.app/app", true},
        ScopeCase{kApp, "https://\xEF\xBD\x81pp.kelvo.app/", true},  // fullwidth a: IDNA maps it
        ScopeCase{kApp, "https://app.kelvo.app:8443/app", false},
        ScopeCase{kApp, "http://app.kelvo.app/app", false},
        ScopeCase{kApp, "wss://app.kelvo.app/", false},
        ScopeCase{kApp, "https://kelvo.app/app", false},
        ScopeCase{kApp, "https://a.app.kelvo.app/", false},
        ScopeCase{kApp, "https://other.example/app", false},
        ScopeCase{kApp, "https://app.kelvo.app.evil.example/", false},
        ScopeCase{kApp, "https://app.kelvo.app@evil.example/", false},
        ScopeCase{kApp, "https://app.kelvo.app./", false},
        ScopeCase{kApp, "https://\xD0\xB0pp.kelvo.app/", false},  // Cyrillic a: xn--pp-...
        ScopeCase{kApp, "http://localhost:5173/app", false}, ScopeCase{kApp, "not a url", false},
        // Any subdomain of the product domain, at any depth; not the bare domain.
        ScopeCase{kSubdomains, "https://app.kelvo.app/app/wellbeing?standalone=1", true},
        ScopeCase{kSubdomains, "https://beta.kelvo.app/", true},
        ScopeCase{kSubdomains, "https://a.b.kelvo.app/x?y#z", true},
        ScopeCase{kSubdomains, "https://user@x.kelvo.app/", true},
        ScopeCase{kSubdomains,
                  "https://b\xC3\xBC"
                  "cher.kelvo.app/",
                  true},
        ScopeCase{kSubdomains, "https://xn--bcher-kva.kelvo.app/", true},
        ScopeCase{kSubdomains, "https://\xD0\xB0pp.kelvo.app/", true},
        ScopeCase{kSubdomains, "https://kelvo.app/", false},
        ScopeCase{kSubdomains, "https://KELVO.APP/", false},
        ScopeCase{kSubdomains, "https://evilkelvo.app/", false},
        ScopeCase{kSubdomains, "http://app.kelvo.app/", false},
        ScopeCase{kSubdomains, "https://a.kelvo.app:8443/", false},
        ScopeCase{kSubdomains, "https://kelvo.app.evil.example/", false},
        ScopeCase{kSubdomains, "https://a.kelvo.app.evil.example/", false},
        ScopeCase{kSubdomains, "https://other.example/", false}));

TEST(ScopePattern, CompletesPathQueryAndFragment) {
  for (const char* text :
       {"https://app.kelvo.app", "https://app.kelvo.app/", "https://app.kelvo.app/?#"}) {
    const auto p = compile_scope_pattern(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->protocol(), "https") << text;
    EXPECT_EQ(p->hostname(), "app.kelvo.app") << text;
    EXPECT_EQ(p->port(), "") << text;
    EXPECT_EQ(p->pathname(), "*") << text;
    EXPECT_EQ(p->search(), "*") << text;
    EXPECT_EQ(p->hash(), "*") << text;
  }
  // A path of its own is kept.
  const auto narrow = compile_scope_pattern("https://app.kelvo.app/app/*");
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->pathname(), "/app/*");
  EXPECT_FALSE(narrow->test("https://app.kelvo.app/other"));
}

TEST(ScopePattern, NeedsAScheme) { EXPECT_FALSE(compile_scope_pattern("app.kelvo.app")); }

// --- The pattern of one origin (a dev-server build's page) ---------------------------------

struct OriginCase {
  const char* origin_of;  // the URL whose origin is allowed
  const char* url;
  bool matches;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
  *os << "origin of <" << c.origin_of << "> on <" << c.url << ">";
}

class OriginPattern : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginPattern, MatchesSchemeHostAndPortExactly) {
  const OriginCase& c = GetParam();
  const auto url = webapp::url::Url::parse(c.origin_of);
  ASSERT_TRUE(url);
  const auto pattern = webapp::url::compile_origin_pattern(*url);
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_EQ(pattern->test(c.url), c.matches);
}

constexpr const char* kDev = "http://127.0.0.1:5173/src/main.html?x#y";

INSTANTIATE_TEST_SUITE_P(
    DevServers, OriginPattern,
    ::testing::Values(OriginCase{kDev, "http://127.0.0.1:5173/", true},
                      OriginCase{kDev, "http://127.0.0.1:5173/other/page?q=1#f", true},
                      OriginCase{kDev, "http://user:pw@127.0.0.1:5173/", true},
                      OriginCase{kDev, "http://127.0.0.1:5174/", false},
                      OriginCase{kDev, "http://127.0.0.1/", false},
                      OriginCase{kDev, "https://127.0.0.1:5173/", false},
                      OriginCase{kDev, "http://localhost:5173/", false},
                      OriginCase{kDev, "http://127.0.0.2:5173/", false},
                      OriginCase{kDev, "ws://127.0.0.1:5173/", false},
                      // The default port is the port of the URL without one, and only that.
                      OriginCase{"http://localhost/", "http://localhost:80/app", true},
                      OriginCase{"http://localhost/", "http://localhost:8080/", false},
                      OriginCase{"https://dev.example:443/", "https://dev.example/", true},
                      OriginCase{"https://dev.example:8443/", "https://dev.example/", false},
                      OriginCase{"http://[::1]:3000/", "http://[::1]:3000/x", true},
                      OriginCase{"http://[::1]:3000/", "http://[::2]:3000/x", false},
                      OriginCase{"http://[::1]:3000/", "http://127.0.0.1:3000/x", false},
                      // Host text that is pattern syntax is matched as text.
                      OriginCase{"http://a*b.test:1/", "http://a*b.test:1/", true},
                      OriginCase{"http://a*b.test:1/", "http://axxb.test:1/", false},
                      OriginCase{"http://a+.test:1/", "http://aaa.test:1/", false}));

TEST(OriginPattern, NeedsAHost) {
  const auto url = webapp::url::Url::parse("data:text/html,hi");
  ASSERT_TRUE(url);
  EXPECT_FALSE(webapp::url::compile_origin_pattern(*url));
}

TEST(UrlPattern, ExecReportsGroups) {
  const auto p = UrlPattern::create("https://:sub.kelvo.app/items/:id(\\d+)");
  ASSERT_TRUE(p);
  const auto r = p->exec("https://beta.kelvo.app/items/42?x");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->hostname.groups.size(), 1u);
  EXPECT_EQ(r->hostname.groups[0].first, "sub");
  EXPECT_EQ(r->hostname.groups[0].second, "beta");
  ASSERT_EQ(r->pathname.groups.size(), 1u);
  EXPECT_EQ(r->pathname.groups[0].second, "42");
  EXPECT_TRUE(p->has_regexp_groups());
  EXPECT_FALSE(p->test("https://beta.kelvo.app/items/x42"));
}

TEST(UrlPattern, InitWithBaseUrlIsAnError) {
  UrlPatternInit init;
  init.pathname = "/a";
  EXPECT_FALSE(
      UrlPattern::create_from_input(webapp::url::UrlPatternInput(init), "https://example.org", {}));
  const auto p = UrlPattern::create(init);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->match(webapp::url::UrlPatternInput(init), "https://example.org"));
  EXPECT_TRUE(p->test(init));
}

TEST(UrlPattern, IgnoreCase) {
  const auto p = UrlPattern::create("https://example.org/Path/*", {},
                                    webapp::url::UrlPatternOptions{.ignore_case = true});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->test("https://example.org/pATH/x"));
}

// A page decides how long its URL is. A backtracking matcher, or one that recurses per
// character, fails on these; ours takes one pass.
TEST(UrlPattern, LongInputs) {
  const std::string segment(100000, 'a');
  const std::string url = "https://app.kelvo.app/" + segment + "?" + segment + "#" + segment;
  for (const char* pattern : {"https://app.kelvo.app/*", "https://app.kelvo.app/:name",
                              "https://app.kelvo.app/(a*)*", "https://app.kelvo.app/{(a|aa)}+",
                              "https://app.kelvo.app/:a+", "https://*.kelvo.app/*\\?*#*"}) {
    const auto p = UrlPattern::create(pattern);
    ASSERT_TRUE(p) << pattern;
    EXPECT_TRUE(p->test(url)) << pattern;
    const auto r = p->exec(url);
    ASSERT_TRUE(r) << pattern;
    EXPECT_EQ(r->pathname.input.size(), segment.size() + 1) << pattern;
  }
  const auto scope = compile_scope_pattern("https://*.kelvo.app");
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->test("https://" + std::string(50000, 'x') + ".kelvo.app/" + segment));
  EXPECT_FALSE(UrlPattern::create("https://app.kelvo.app/(a+)+b")->test(url));
}

// Malformed patterns and inputs give a pattern or an error, and a match or none.
TEST(UrlPattern, MalformedInputs) {
  const std::vector<std::string> texts = {
      "https://exa\xffmple.org/\xfe",
      "https://a\xed\xa0\x80.org/\xed\xbf\xbf",
      std::string("https://a/\0:x(\0)", 16),
      "http://a:" + std::string(5000, '9'),
      "https://" + std::string(70000, 'h') + "/",
      "https://[" + std::string(3000, ':') + "]/",
      "(" + std::string(3000, '(') + ")",
      "{" + std::string(3000, '{') + "}",
      ":" + std::string(3000, ':'),
      "https://*:*@*:*/*?*#*",
      "\\",
      "https://example.org/(\\",
  };
  const auto any = UrlPattern::create("*://*:*@*:*/*?*#*");
  ASSERT_TRUE(any);
  for (const std::string& text : texts) {
    const auto p = UrlPattern::create(text, std::string_view("https://base.example/"));
    if (p) (void)p->exec(text, std::string_view("https://base.example/"));
    (void)any->exec(text);
    UrlPatternInit init;
    init.hostname = text;
    init.pathname = text;
    init.port = text;
    (void)UrlPattern::create(init);
    (void)any->exec(init);
  }
  SUCCEED();
}

// Patterns are written by people: a bound on their length keeps the constructor string
// parser, which rereads the rest at every unclosed "(", quick.
TEST(UrlPattern, PatternLengthIsBounded) {
  std::string unclosed;
  for (int i = 0; i < 4000; ++i) unclosed += "(?";
  EXPECT_FALSE(UrlPattern::create("https://a/" + unclosed));
  EXPECT_FALSE(UrlPattern::create("https://a/" + std::string(10000, 'x')));
  UrlPatternInit init;
  init.pathname = std::string(10000, 'x');
  EXPECT_FALSE(UrlPattern::create(init));
  // The base URL is not a pattern and may be long.
  init.pathname = "*";
  init.base_url = "https://example.org/" + std::string(20000, 'x');
  EXPECT_TRUE(UrlPattern::create(init));
}

TEST(UrlPattern, CopiesShareOneCompiledPatternAcrossThreads) {
  const auto scope = compile_scope_pattern("https://*.kelvo.app");
  ASSERT_TRUE(scope);
  std::vector<UrlPattern> copies(8, *scope);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (UrlPattern& copy : copies) {
    threads.emplace_back([&copy, &wrong] {
      for (int i = 0; i < 500; ++i) {
        if (!copy.test("https://a.kelvo.app/x?" + std::to_string(i))) ++wrong;
        if (copy.test("https://kelvo.app/x")) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
