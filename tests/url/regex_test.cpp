// The regular-expression engine URL patterns run on: ECMAScript semantics with the v flag,
// where they differ from other engines, and linear matching.
#include "webapp/url/regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using webapp::url::Regex;

struct ExecCase {
  const char* pattern;
  bool ignore_case;
  std::string input;
  // nullopt: no match; otherwise the groups from 1 on, "<undefined>" for a group that took
  // no part.
  std::optional<std::vector<std::string>> groups;
};

void PrintTo(const ExecCase& c, std::ostream* os) {
  *os << "/" << c.pattern << "/v" << (c.ignore_case ? "i" : "") << " on \""
      << (c.input.size() > 40 ? c.input.substr(0, 40) + "..." : c.input) << "\"";
}

const std::vector<std::string> kNone;  // a match with no groups

class RegexExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(RegexExec, MatchesLikeEcmaScript) {
  const ExecCase& c = GetParam();
  const auto regex = Regex::compile(c.pattern, c.ignore_case);
  ASSERT_TRUE(regex) << regex.error().message;
  const auto captures = regex->exec(c.input);
  EXPECT_EQ(regex->test(c.input), captures.has_value());
  if (!c.groups) {
    EXPECT_FALSE(captures) << "matched \"" << captures->at(0).value_or("") << "\"";
    return;
  }
  ASSERT_TRUE(captures);
  std::vector<std::string> groups;
  for (size_t i = 1; i < captures->size(); ++i) {
    groups.push_back(captures->at(i).value_or("<undefined>"));
  }
  EXPECT_EQ(groups, *c.groups);
}

INSTANTIATE_TEST_SUITE_P(
    Semantics, RegexExec,
    ::testing::Values(
        // The first alternative that leads to a match wins, not the longest.
        ExecCase{"^(a|ab)(c|bcd)(d*)$", false, "abcd", std::vector<std::string>{"a", "bcd", ""}},
        ExecCase{"^(a+?)(a*)$", false, "aaa", std::vector<std::string>{"a", "aa"}},
        ExecCase{"^(a+)(a*)$", false, "aaa", std::vector<std::string>{"aaa", ""}},
        // An optional iteration may not match the empty string, so the group stays undefined.
        ExecCase{"^(.*)(.*)?$", false, "foobar", std::vector<std::string>{"foobar", "<undefined>"}},
        ExecCase{"^(?:(a*))*$", false, "", std::vector<std::string>{"<undefined>"}},
        ExecCase{"^(?:a|())*$", false, "aa", std::vector<std::string>{"<undefined>"}},
        // Search: the leftmost match, even without ^.
        ExecCase{"b+", false, "aabbbc", kNone}, ExecCase{"^b", false, "ab", std::nullopt},
        // $ is the end of input only, without the m flag.
        ExecCase{"^a$", false, "a\n", std::nullopt}, ExecCase{"^.$", false, "\n", std::nullopt},
        ExecCase{"^.$", false, "\xE2\x80\xA9", std::nullopt},  // U+2029
        ExecCase{"^.$", false, "\xF0\x9F\x9A\xB2", kNone},     // one code point, four bytes
        // \d and \w are ASCII; \p{...} is Unicode.
        ExecCase{"^\\d$", false, "\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
        ExecCase{"^\\w+$", false, "caf\xC3\xA9", std::nullopt},
        ExecCase{"^\\p{L}+$", false, "caf\xC3\xA9", kNone},
        ExecCase{"^\\p{Script=Greek}$", false, "\xCE\xB1", kNone},
        ExecCase{"^\\P{L}$", false, "a", std::nullopt},
        ExecCase{"^\\s$", false, "\xE3\x80\x80", kNone},  // IDEOGRAPHIC SPACE
        // Unicode sets: difference, intersection, strings of one code point.
        ExecCase{"^[[a-z]--[aeiou]]+$", false, "xyz", kNone},
        ExecCase{"^[[a-z]--[aeiou]]+$", false, "xaz", std::nullopt},
        ExecCase{"^[\\d&&[0-4]]$", false, "3", kNone},
        ExecCase{"^[\\d&&[0-4]]$", false, "7", std::nullopt},
        ExecCase{"^[\\q{x|y}z]+$", false, "xyz", kNone}, ExecCase{"^[^]$", false, "\n", kNone},
        // Case-insensitive: simple case folding, also in classes and their complements.
        ExecCase{"^[a-z]+$", true, "ABC", kNone}, ExecCase{"^[^a]$", true, "A", std::nullopt},
        // Members in any order, and ranges that overlap, merge into one class.
        ExecCase{"^[zyxcbaqa-dx-z]+$", true, "ABCQXYZ", kNone},
        ExecCase{"^[zyxcbaqa-dx-z]+$", true, "ABCE", std::nullopt},
        ExecCase{"^[\\u{10000}-\\u{10FFFF}\\0-\\u{FFFF}]$", true, "\xF4\x8F\xBF\xBF", kNone},
        ExecCase{"^\\w$", true, "\xC5\xBF", kNone},             // U+017F LATIN SMALL LETTER LONG S
        ExecCase{"^\\W$", true, "\xE2\x84\xAA", std::nullopt},  // U+212A KELVIN SIGN
        ExecCase{"^stra\xC3\x9F"
                 "e$",
                 true,
                 "STRA\xC3\x9F"
                 "E",
                 kNone},
        ExecCase{"^\xCE\xA3$", true, "\xCF\x82", kNone},  // Σ and final ς fold alike
        // Escapes.
        ExecCase{"^\\u{1F6B2}\\x41\\u0042\\cJ\\0$", false,
                 std::string("\xF0\x9F\x9A\xB2"
                             "AB\n\0",
                             8),
                 kNone},
        ExecCase{"^\\uD83D\\uDEB2$", false, "\xF0\x9F\x9A\xB2", kNone},
        ExecCase{"^a{2,3}$", false, "aaaa", std::nullopt},
        ExecCase{"^a{2,}$", false, "aaaa", kNone},
        ExecCase{"^(?:ab){0,2}?c$", false, "ababc", kNone},
        // Lookarounds.
        ExecCase{"^(?=.*x)(.*)$", false, "abxc", std::vector<std::string>{"abxc"}},
        ExecCase{"^(?=.*x)(.*)$", false, "abc", std::nullopt},
        ExecCase{"^(?!.*x).*$", false, "abxc", std::nullopt},
        ExecCase{"(?<=a)b", false, "cb ab", kNone},
        ExecCase{"^.(?<!a)b", false, "ab", std::nullopt},
        ExecCase{"\\bfoo\\b", false, "a foo b", kNone},
        ExecCase{"\\Bfoo", false, "a foo", std::nullopt},
        // Named groups count among the numbered ones.
        ExecCase{"^(?<x>a)(b)$", false, "ab", std::vector<std::string>{"a", "b"}}));

class RegexSyntaxError : public ::testing::TestWithParam<const char*> {};

TEST_P(RegexSyntaxError, IsRefused) { EXPECT_FALSE(Regex::compile(GetParam())); }

INSTANTIATE_TEST_SUITE_P(
    Table, RegexSyntaxError,
    ::testing::Values("(", ")", "[a", "a{2,1}", "*", "a**", "a{", "}", "]", "\\m", "\\H", "\\-",
                      "(?R)", "(?i:a)", "(?<a>x)(?<a>y)", "[a-]", "[(]", "[a&&&b]", "[a-z&&b]",
                      "[a--b&&c]", "[&&a]", "\\p{Nope}", "\\p{Basic_Emoji}", "\\q{a}", "[\\q{ab}]",
                      "\\1", "(a)\\1", "\\k<a>", "\\c1", "\\x4", "\\u{110000}", "^*", "(?=a)*",
                      "a{100001}", "(?:a{1000}){1000}", "bad UTF-8 is fine \xff but this is not (",
                      "((((((((((((((((((((((((((("
                      "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                      "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                      "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                      "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("));

TEST(Regex, SizeIsBounded) {
  std::string looks;
  for (int i = 0; i < 101; ++i) looks += "(?=a)";
  EXPECT_FALSE(Regex::compile(looks));
  std::string groups;
  for (int i = 0; i < 3000; ++i) groups += "(a?)";
  EXPECT_FALSE(Regex::compile(groups));  // too many capture cells for its size
  EXPECT_TRUE(Regex::compile("(?:a?){1000}"));
}

// No backtracking: these would take exponential time, or recurse once per character, in a
// backtracking engine. Here they take one pass.
TEST(Regex, LongInputsAndNestedQuantifiers) {
  const std::string as(100000, 'a');
  EXPECT_FALSE(Regex::compile("^(a+)+$")->test(as + "b"));
  EXPECT_FALSE(Regex::compile("^(a|aa)*c$")->test(as));
  EXPECT_TRUE(Regex::compile("^(?:a|b)*$")->test(as));
  const auto captures = Regex::compile("^((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*)$")->exec(as);
  ASSERT_TRUE(captures);
  EXPECT_EQ(captures->at(1)->size(), as.size());
}

TEST(Regex, InvalidUtf8InputReadsAsReplacementCharacter) {
  const auto captures = Regex::compile("^(.)$")->exec("\xff");
  ASSERT_TRUE(captures);
  EXPECT_EQ(*captures->at(1), "\xEF\xBF\xBD");
}

}  // namespace
