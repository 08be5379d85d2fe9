#include "webapp/url/glob.hpp"

#include <gtest/gtest.h>

namespace {

using webapp::url::Glob;

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) {
  *os << "\"" << c.pattern << "\" on \"" << c.text << "\"";
}

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, WholeString) {
  const GlobCase& c = GetParam();
  const auto glob = Glob::compile(c.pattern);
  ASSERT_TRUE(glob) << glob.error().message;
  EXPECT_EQ(glob->matches(c.text), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    ::testing::Values(
        // A label without wildcards matches itself only.
        GlobCase{"main", "main", true}, GlobCase{"main", "main2", false},
        GlobCase{"main", "xmain", false}, GlobCase{"main", "Main", false},
        GlobCase{"main", "", false}, GlobCase{"main", "mai", false}, GlobCase{"*", "", true},
        GlobCase{"*", "anything at all", true}, GlobCase{"panel-*", "panel-", true},
        GlobCase{"panel-*", "panel-2", true}, GlobCase{"panel-*", "xpanel-2", false},
        GlobCase{"*-view", "main-view", true}, GlobCase{"a*b*c", "aXbYbZc", true},
        GlobCase{"a*b*c", "aXbYbZ", false}, GlobCase{"**x", "abx", true}, GlobCase{"?", "a", true},
        GlobCase{"?", "", false}, GlobCase{"?", "ab", false},
        GlobCase{"?", "é", true},  // one character, two bytes
        GlobCase{"w?n", "win", true}, GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false},
        GlobCase{"[a-z]*", "main", true}, GlobCase{"[a-z]*", "Main", false},
        GlobCase{"[!x]", "y", true}, GlobCase{"[!x]", "x", false}, GlobCase{"[^x]", "x", false},
        GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false}, GlobCase{"\\*", "*", true},
        GlobCase{"\\*", "a", false}, GlobCase{"[\\]]", "]", true},
        // The star gives back characters as often as needed.
        GlobCase{"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}));

class GlobError : public ::testing::TestWithParam<const char*> {};

TEST_P(GlobError, IsRefused) { EXPECT_FALSE(Glob::compile(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Table, GlobError,
                         ::testing::Values("[abc", "abc\\", "[z-a]", "[!", "bad\xff utf-8"));

TEST(Glob, KeepsItsPattern) { EXPECT_EQ(Glob::compile("panel-*")->pattern(), "panel-*"); }

}  // namespace
