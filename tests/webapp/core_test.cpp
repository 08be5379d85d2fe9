// The layer's windowless pieces: page JSON, answers, the state registry, embedded assets,
// versions, UTF-8 and the access check.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/row_name.hpp"
#include "webapp/base/system_error.hpp"
#include "webapp/base/utf8.hpp"
#include "webapp/core/access_policy.hpp"
#include "webapp/core/embedded_assets.hpp"
#include "webapp/core/invocation.hpp"
#include "webapp/core/json_text.hpp"
#include "webapp/core/semver.hpp"
#include "webapp/core/state_registry.hpp"

namespace webapp {
namespace {

// Checks each piece through direct calls, mostly with tables of rows that feed one parameterised
// test. The page JSON suites compare parse_page_json() with the surrogate rewrite and with
// nlohmann's own parser. The asset suites follow a request: its path is decoded, matched against a
// small table of stored files, and the file found is decompressed and given a content type. The
// remaining tests cover answering a command, sharing state between threads, ordering versions,
// repairing UTF-8, and deciding and wording a refusal. No test depends on what another one left
// behind.
struct SurrogateCase {
  const char* name;
  const char* text;
  const char* expected;  // after the rewrite
  friend void PrintTo(const SurrogateCase& row, std::ostream* out) { *out << row.name; }
};

class LoneSurrogates : public ::testing::TestWithParam<SurrogateCase> {};

// The raw strings hold a backslash and hex digits, not the character itself. A lone escape and its
// replacement are both six bytes long, so the rewrite moves nothing that follows. The second check
// makes sure that the original text, unpaired halves included, is accepted by the parser.
TEST_P(LoneSurrogates, BecomeReplacementCharactersAndNothingElseChanges) {
  EXPECT_EQ(replace_lone_surrogate_escapes(GetParam().text), GetParam().expected);
  EXPECT_TRUE(parse_page_json(GetParam().text).has_value()) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoneSurrogates,
    ::testing::Values(
        SurrogateCase{"LoneHighAtTheEnd", R"("ab\ud83d")", R"("ab\ufffd")"},
        SurrogateCase{"Pair", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        SurrogateCase{"PairInCapitals", R"("\uD83D\uDE00x")", R"("\uD83D\uDE00x")"},
        SurrogateCase{"LowBeforeHigh", R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
        SurrogateCase{"HighBeforeAPair", R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
        SurrogateCase{"AnEscapedBackslash", R"("\\ud83d")", R"("\\ud83d")"},
        SurrogateCase{"AnEscapedBackslashThenAnEscape", R"("\\\ud83d")", R"("\\\ufffd")"},
        SurrogateCase{"InsideMembers", R"({"a":"\udbff","b":[1,"\u00e9"]})",
                      R"({"a":"\ufffd","b":[1,"\u00e9"]})"}),
    webapp::testing::row_name<SurrogateCase>);

TEST(PageJson, KeepsTheRestOfTheTextAndRejectsBrokenJson) {
  auto parsed = parse_page_json(R"({"text":"a\ud83d","n":1})");
  ASSERT_TRUE(parsed.has_value());
  // The lone half becomes U+FFFD, whose UTF-8 form is these three bytes.
  EXPECT_EQ((*parsed)["text"], "a\xEF\xBF\xBD");
  EXPECT_EQ((*parsed)["n"], 1);
  EXPECT_FALSE(parse_page_json(R"({"text":)").has_value());
  // An escape cut short is broken JSON and not a lone surrogate, so the rewrite must not repair
  // it.
  EXPECT_FALSE(parse_page_json("\"\\ud8\"").has_value());
}

// The text is read to its end: a NUL byte, which JSON never holds, makes it invalid, and
// nothing before the NUL is taken for the whole.
TEST(PageJson, ATextHoldingANulIsRefusedWhole) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL, which a plain C string would lose. The NUL stands
  // between two complete objects, inside a short string, alone, and directly after a long run of
  // plain bytes.
  for (const std::string& text : {"{\"a\":1}\0{\"b\":2}"s, "{\"a\":\"x\0y\"}"s, "\0"s,
                                  "{\"s\":\""s + std::string(5000, 'x') + "\0\"}"s}) {
    const auto parsed = parse_page_json(text);
    EXPECT_FALSE(parsed.has_value()) << parsed->dump();
  }
  // The two braces take offsets 0 and 1, so the NUL is at 2.
  EXPECT_EQ(parse_page_json("{}\0"s).error().message, "invalid JSON: a NUL byte at offset 2");
}

// Long strings are read beside nlohmann's lexer; what comes out, and every error, must be
// what nlohmann makes of the same text. In a case, L stands for 5000 plain ASCII bytes, U for
// 5000 bytes of well-formed non-ASCII UTF-8, and E for 5000 bytes with an escape in the middle.
struct LongTextCase {
  const char* name;
  // Each capital L, U or E is expanded wherever it stands, in keys as well as values, so a pattern
  // cannot use these letters for themselves.
  const char* pattern;
};

std::string expand_long(std::string_view pattern) {
  const std::string ascii(5000, 'x');
  // One unit is 2 + 4 + 1 = 7 bytes, so the loop stops after 715 of them, at 5005 bytes, and does
  // not cut a character. An odd unit length also makes the characters fall at changing positions
  // within any block of 8, 16 or 32 bytes.
  std::string utf8;
  while (utf8.size() < 5000) utf8 += "\xC3\xA9\xF0\x9F\x98\x80z";
  // The middle holds an escaped newline, an escaped quote and an escaped backslash. A reader that
  // took the quote for the end of the string, or the last backslash for the start of another
  // escape, would go wrong here.
  const std::string escaped = std::string(2500, 'y') + "\\n\\\"\\\\" + std::string(2500, 'y');
  std::string out;
  for (const char c : pattern) {
    if (c == 'L') {
      out += ascii;
    } else if (c == 'U') {
      out += utf8;
    } else if (c == 'E') {
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void PrintTo(const LongTextCase& c, std::ostream* os) { *os << c.name; }

class LongStrings : public ::testing::TestWithParam<LongTextCase> {};

// The reference is nlohmann's parser run over the whole rewritten text. The rewrite is needed on
// this side too, since nlohmann rejects a lone surrogate, which parse_page_json() accepts.
TEST_P(LongStrings, ReadExactlyAsTheWholeTextWouldBe) {
  const std::string text = expand_long(GetParam().pattern);
  std::optional<nlohmann::json> expected;
  std::string expected_error;
  try {
    expected = nlohmann::json::parse(replace_lone_surrogate_escapes(text));
  } catch (const nlohmann::json::exception& e) {
    expected_error = e.what();
  }
  auto parsed = parse_page_json(text);
  if (expected) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, *expected);
  } else {
    ASSERT_FALSE(parsed.has_value());
    // nlohmann's message includes the position of the error, so equal text means that a long
    // string before the error has not shifted the reported place.
    EXPECT_EQ(parsed.error().message, expected_error);
  }
}

// The rows put long strings where a separate reader could lose its place. A string followed by a
// colon is a key even with blanks and a newline between them, whereas the spaced "L" in the array
// of the same row is a value. ArrayInOrder mixes long, short and nested strings, so a value put
// back in the wrong slot shows. The malformed rows place the bad byte after 5000 good ones, or end
// the text early.
INSTANTIATE_TEST_SUITE_P(
    Table, LongStrings,
    ::testing::Values(
        LongTextCase{"ObjectMember", R"({"s":"L"})"}, LongTextCase{"RootString", R"("L")"},
        LongTextCase{"ArrayInOrder", R"([1,"a","L",{"k":"U"},"b","L2",null,["L","c"]])"},
        LongTextCase{"LongKeyStaysAKey", R"({"L":"L","Lk":1})"},
        LongTextCase{"SpaceBeforeTheColon", "{\"L\" \t\n:\"U\" , \"b\" : [\"L\" ]}"},
        LongTextCase{"Escapes", R"({"e":"E","s":"L"})"},
        LongTextCase{"LoneSurrogateElsewhere", R"({"t":"ab\ud83d","s":"L","u":"\udc00L"})"},
        LongTextCase{"DuplicateKeysLastWins", R"({"a":"L1","a":"L2","b":"U"})"},
        LongTextCase{"RawControlByte", "{\"s\":\"L\x01L\"}"},
        LongTextCase{"InvalidUtf8", "{\"s\":\"L\xC3(L\"}"},
        LongTextCase{"EncodedSurrogate", "{\"s\":\"L\xED\xA0\x80L\"}"},
        LongTextCase{"Unterminated", R"({"s":"L","t":)"},
        LongTextCase{"UnterminatedString", R"({"s":"L)"},
        LongTextCase{"TrailingGarbage", R"({"s":"L"} x)"},
        LongTextCase{"MissingComma", R"(["L" "L"])"}),
    [](const ::testing::TestParamInfo<LongTextCase>& param_info) { return param_info.param.name; });

TEST(DumpJson, KeepsMemberOrderAndReplacesInvalidUtf8) {
  // The order is that of insertion; a plain nlohmann::json would sort the keys and put "percent"
  // first.
  nlohmann::ordered_json v{{"received", 30}, {"total", 120}, {"percent", 25}};
  EXPECT_EQ(dump_json(v), R"({"received":30,"total":120,"percent":25})");
  // A single \xE9 followed by a space is not valid UTF-8. nlohmann's dump throws on such bytes by
  // default, so dump_json() has to replace them for an answer to go out at all.
  EXPECT_EQ(dump_json(nlohmann::ordered_json("Fichier introuvable \xE9 (os error 2)")),
            "\"Fichier introuvable \xEF\xBF\xBD (os error 2)\"");
}

// The inner scopes make the responders' destructors run before the checks. The first has already
// answered, so neither its late reject() nor its destruction may send anything; the second is
// dropped unanswered and must send a rejection. That leaves exactly two entries. The callback gets
// JSON text, which is why the rejection carries its own quotes.
TEST(Responder, AnswersExactlyOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::pair<bool, std::string>> sent;
  {
    Responder r([&](bool ok, std::string json) { sent.emplace_back(ok, json); });
    r.resolve(nlohmann::ordered_json(true));
    r.reject("too late");
    EXPECT_TRUE(r.answered());
  }
  {
    Responder r([&](bool ok, std::string json) { sent.emplace_back(ok, json); });
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::pair<bool, std::string>{true, "true"}));
  EXPECT_FALSE(sent[1].first);
  EXPECT_EQ(sent[1].second, "\"command answered nothing\"");
}

TEST(StateRegistry, TheFirstRegistrationWinsFromAnyThread) {
  StateRegistry registry;
  struct Record {
    int value;
  };
  EXPECT_EQ(registry.get<Record>(), nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> winners{0};
  for (int i = 1; i <= 8; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run; the
    // registry and the atomic counter are shared by reference.
    threads.emplace_back([&, i] { winners += registry.manage(Record{i}) ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  // Which of the eight values won depends on scheduling, so the test reads it after the joins and
  // checks only that a later manage() leaves it alone.
  const int first = registry.get<Record>()->value;
  EXPECT_FALSE(registry.manage(Record{99}));
  EXPECT_EQ(registry.get<Record>()->value, first);
}

// Assets as the build stores them: Brotli text, here of known words.
const unsigned char kIndexBr[] = {0x0b, 0x02, 0x80, 0x69, 0x6e, 0x64, 0x65, 0x78, 0x03};  // "index"
const unsigned char kAboutBr[] = {0x0b, 0x02, 0x80, 0x61, 0x62, 0x6f, 0x75, 0x74, 0x03};  // "about"
const unsigned char kDocsBr[] = {0x8b, 0x01, 0x80, 0x64, 0x6f, 0x63, 0x73, 0x03};         // "docs"

// The number in each entry is the size of the plain text, 5 for "index" and 4 for "docs", not that
// of the compressed array. A new entry needs the right one, because decompress_asset() fails on a
// wrong size.
const EmbeddedAsset kAssets[] = {
    {"/index.html", kIndexBr, 5},
    {"/about.html", kAboutBr, 5},
    {"/docs/index.html", kDocsBr, 4},
};

struct LookupCase {
  const char* name;
  const char* path;
  const char* found;
  friend void PrintTo(const LookupCase& row, std::ostream* out) { *out << row.name; }
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

// "/docs" shows the whole order: neither "/docs" nor "/docs.html" is stored, so "/docs/index.html"
// is found. A path that matches nothing gives "/index.html", so the result is not null even for an
// unknown file.
TEST_P(AssetLookup, PathThenHtmlThenIndexThenTheBuiltInPage) {
  const auto* asset = find_asset(kAssets, GetParam().path);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->path, GetParam().found) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssetLookup,
    ::testing::Values(LookupCase{"File", "/index.html", "/index.html"},
                      LookupCase{"WithoutHtml", "/about", "/about.html"},
                      LookupCase{"Html", "/about.html", "/about.html"},
                      LookupCase{"Folder", "/docs", "/docs/index.html"},
                      LookupCase{"FolderWithSlash", "/docs/", "/docs/index.html"},
                      LookupCase{"Root", "/", "/index.html"},
                      LookupCase{"Empty", "", "/index.html"},
                      LookupCase{"NoSuchFile", "/no/such/file.js", "/index.html"}),
    webapp::testing::row_name<LookupCase>);

// Builds the row that is long only while encoded. Each "%C3%9C" is six bytes as sent and two once
// decoded, so kMaxAssetPathBytes / 2 - 1 of them plus the slash fit the limit after decoding
// although the request is nearly three times as long.
std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Request paths arrive percent-encoded, as the page's URL parser wrote them.
struct DecodeCase {
  const char* name;
  friend void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }
  std::string path;
  std::optional<std::string> decoded;  // none: names no stored file
};

class RequestPathDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RequestPathDecoding, DecodesOnceOrNamesNoStoredFile) {
  EXPECT_EQ(decode_request_path(GetParam().path), GetParam().decoded) << GetParam().path;
}

// The limit applies to the decoded path and includes the leading slash: 1 + (kMaxAssetPathBytes -
// 1) bytes pass and one more fails. A percent sign without two hex digits stays as it is, so
// OverLongOnceDecoded does not shrink and ends one byte over. "%2541" must give "%41" and not "A",
// since a second decoding would let encoded slashes and dots past the checks. An encoded slash is
// refused because, once decoded, it could not be told from a separator.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestPathDecoding,
    ::testing::Values(
        DecodeCase{"Plain", "/assets/index-4f2a.js", "/assets/index-4f2a.js"},
        DecodeCase{"NonAscii", "/assets/%C3%9Cber-7b1e.js", "/assets/\u00dcber-7b1e.js"},
        DecodeCase{"Space", "/with%20space.txt", "/with space.txt"},
        DecodeCase{"Percent", "/100%25.txt", "/100%.txt"},
        DecodeCase{"DecodedOnlyOnce", "/100%2541.txt", "/100%41.txt"},
        DecodeCase{"PlusStaysPlus", "/a+b.txt", "/a+b.txt"},
        DecodeCase{"HashAndQuestionMark", "/c%23d%3F.txt", "/c#d?.txt"},
        DecodeCase{"LonePercentStays", "/50%.txt", "/50%.txt"},
        DecodeCase{"EmptySegments", "//x//", "//x//"}, DecodeCase{"Empty", "", ""},
        DecodeCase{"LowerCaseHex", "/%c3%bc.txt", "/\u00fc.txt"},
        DecodeCase{"InvalidUtf8", "/%C3%28.txt", std::nullopt},
        DecodeCase{"LoneContinuationByte", "/%80", std::nullopt},
        DecodeCase{"OverlongSlash", "/%C0%AF", std::nullopt},
        DecodeCase{"EncodedSurrogate", "/%ED%A0%80", std::nullopt},
        DecodeCase{"Nul", "/index.html%00.js", std::nullopt},
        DecodeCase{"EncodedSlash", "/dir%2Fb.txt", std::nullopt},
        DecodeCase{"EncodedSlashLowerCase", "/dir%2fb.txt", std::nullopt},
        DecodeCase{"DotDot", "/assets/../index.html", std::nullopt},
        DecodeCase{"EncodedDotDot", "/assets/%2E%2E/index.html", std::nullopt},
        DecodeCase{"Dot", "/./index.html", std::nullopt},
        DecodeCase{"DotsInANameAreFine", "/a..b/...", "/a..b/..."},
        DecodeCase{"LongestAllowed", "/" + std::string(kMaxAssetPathBytes - 1, 'a'),
                   "/" + std::string(kMaxAssetPathBytes - 1, 'a')},
        DecodeCase{"OverLong", "/" + std::string(kMaxAssetPathBytes, 'a'), std::nullopt},
        DecodeCase{"OverLongBeforeDecoding", "/" + std::string(3 * kMaxAssetPathBytes, 'a'),
                   std::nullopt},
        DecodeCase{"LongOnlyAsSent", "/" + repeated("%C3%9C", kMaxAssetPathBytes / 2 - 1),
                   "/" + repeated("\u00dc", kMaxAssetPathBytes / 2 - 1)},
        DecodeCase{"OverLongOnceDecoded", "/" + std::string(kMaxAssetPathBytes, '%'),
                   std::nullopt}),
    webapp::testing::row_name<DecodeCase>);

// Names outside ASCII and with reserved characters, as a bundler writes them.
const EmbeddedAsset kNamedAssets[] = {
    {"/index.html", kIndexBr, 5},     {"/assets/\u00dcber-7b1e.js", kAboutBr, 5},
    {"/with space.txt", kAboutBr, 5}, {"/dir/b.txt", kDocsBr, 4},
    {"/dir%2Fb.txt", kDocsBr, 4},     {"/c#d?.txt", kDocsBr, 4},
};

struct RequestCase {
  const char* name;
  friend void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }
  std::string path;
  const char* found;
};

class RequestedAsset : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestedAsset, IsAnExactMatchOfTheDecodedPathOrTheBuiltInPage) {
  const auto* asset = find_requested_asset(kNamedAssets, GetParam().path);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->path, GetParam().found) << GetParam().path;
}

// The table stores both "/dir/b.txt" and a file literally named "/dir%2Fb.txt". A request for
// "/dir%2Fb.txt" must reach neither and gets the built-in page, while "%252F" decodes once to
// "%2F" and finds the literal name. Paths that cannot be decoded end at the same page as unknown
// ones.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestedAsset,
    ::testing::Values(
        RequestCase{"NonAscii", "/assets/%C3%9Cber-7b1e.js", "/assets/\u00dcber-7b1e.js"},
        RequestCase{"Space", "/with%20space.txt", "/with space.txt"},
        RequestCase{"Reserved", "/c%23d%3F.txt", "/c#d?.txt"},
        RequestCase{"UnencodedNonAsciiIsTakenAsIs", "/assets/\u00dcber-7b1e.js",
                    "/assets/\u00dcber-7b1e.js"},
        RequestCase{"EncodedSlashIsNoSeparator", "/dir%2Fb.txt", "/index.html"},
        RequestCase{"EncodedPercentReachesTheLiteralName", "/dir%252Fb.txt", "/dir%2Fb.txt"},
        RequestCase{"InvalidUtf8", "/assets/%C3%9C%FFber-7b1e.js", "/index.html"},
        RequestCase{"Nul", "/with%20space.txt%00", "/index.html"},
        RequestCase{"DotDot", "/dir/%2e%2e/index.html", "/index.html"},
        RequestCase{"OverLong", "/" + std::string(100000, 'a'), "/index.html"},
        RequestCase{"Unknown", "/assets/missing-0000.js", "/index.html"}),
    webapp::testing::row_name<RequestCase>);

TEST(EmbeddedAssets, DecompressToTheirPlainBytes) {
  EXPECT_EQ(*decompress_asset(kAssets[0]), "index");
  EXPECT_EQ(*decompress_asset(kAssets[2]), "docs");
  // The compressed bytes are intact and only the stated size is wrong, 99 instead of 5, so this
  // checks that the size is compared with the result.
  const EmbeddedAsset corrupt{"/x.html", kIndexBr, 99};
  EXPECT_FALSE(decompress_asset(corrupt).has_value());
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for_path("/index.html"), "text/html; charset=utf-8");
  // The extension is matched without regard to case.
  EXPECT_EQ(content_type_for_path("/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for_path("/m.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for_path("/s.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for_path("/i.png"), "image/png");
  EXPECT_EQ(content_type_for_path("/f.woff2"), "font/woff2");
  // The dot belongs to the directory, so only what follows the last slash may be searched for an
  // extension.
  EXPECT_EQ(content_type_for_path("/a.dir/noext"), "application/octet-stream");
}

TEST(SemVer, ParsesTheReleaseVersion) {
  const auto v = SemVer::parse("1.0.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre_release.empty() && v->build.empty());
  EXPECT_EQ(SemVer::parse("2.10.3-rc.1+b5")->to_string(), "2.10.3-rc.1+b5");
  // The last entry is 2^64, one more than a 64-bit number holds, so overflow must be refused and
  // not wrap to 0. Others leave an identifier empty, as in "rc..1", or surround a good version
  // with extra characters, since the whole text has to match.
  for (const char* bad :
       {"1.0", "01.0.0", "1.0.0-", "1..0", "a.b.c", "1.0.0+", "1.0.0-01", "1.0.0-rc..1", " 1.0.0",
        "1.0.0 ", "v1.0.0", "1.0.0.0", "1.0.-1", "1.0.0-r c", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
  }
  // Only a pre-release number may not start with 0; build metadata is free text.
  EXPECT_TRUE(SemVer::parse("1.0.0-0a.0").has_value());
  EXPECT_TRUE(SemVer::parse("1.0.0+001").has_value());
}

// Each version comes strictly before the next, and is equivalent to itself.
TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Neighbours are chosen so that each step needs a rule: 9 before 10 and 2 before 10 fail if
  // compared as text, numbers come before words, a shorter list of identifiers comes before its
  // extension, and a pre-release comes before its release. A new version must be inserted at its
  // exact place.
  const char* const ascending[] = {"0.9.0",         "0.10.0",
                                   "1.0.0-0",       "1.0.0-2",
                                   "1.0.0-10",      "1.0.0-alpha",
                                   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                   "1.0.0-beta",    "1.0.0-beta.2",
                                   "1.0.0-beta.11", "1.0.0-rc.1",
                                   "1.0.0",         "1.0.1",
                                   "1.1.0-rc.1",    "1.1.0",
                                   "2.0.0",         "18446744073709551615.0.0"};
  // Each version is compared with all later ones and not just the next, in both directions, so an
  // order that is not transitive or not symmetric also fails.
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    const auto a = SemVer::parse(ascending[i]);
    ASSERT_TRUE(a.has_value()) << ascending[i];
    EXPECT_TRUE(compare_precedence(*a, *a) == 0) << ascending[i];
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      const auto b = SemVer::parse(ascending[j]);
      ASSERT_TRUE(b.has_value()) << ascending[j];
      EXPECT_TRUE(compare_precedence(*a, *b) < 0) << ascending[i] << " < " << ascending[j];
      EXPECT_TRUE(compare_precedence(*b, *a) > 0) << ascending[j] << " > " << ascending[i];
    }
  }
  // Build metadata neither raises nor lowers a version.
  EXPECT_TRUE(compare_precedence(*SemVer::parse("1.0.0+b.9"), *SemVer::parse("1.0.0")) == 0);
  EXPECT_TRUE(compare_precedence(*SemVer::parse("1.0.0-rc.1+x"), *SemVer::parse("1.0.0-rc.1+y")) ==
              0);
  // A numeric identifier longer than any integer still compares by value.
  EXPECT_TRUE(compare_precedence(*SemVer::parse("1.0.0-99999999999999999999999"),
                                 *SemVer::parse("1.0.0-100000000000000000000000")) < 0);
}

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  EXPECT_EQ(to_valid_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because b is a hex digit: "\xFFb" would be read as one escape.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // E2 82 is the valid beginning of a three-byte character, so the two bytes together give one
  // replacement.
  EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence
  // A0 may not follow ED, so no two of these bytes belong together and each gives its own
  // replacement.
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

TEST(SystemErrorText, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(ENOEXEC), "Exec format error (os error 8)");
}

// A grant without a site pattern covers the application's own pages, and one with a pattern covers
// remote pages that match it. Either way the caller's window or webview label must match too.
// "cmd" has one grant of each kind, so the local and the remote caller are each let in by a
// different one.
TEST(AccessPolicy, GrantsNeedTheLabelAndTheContextAndDenialsWin) {
  AccessPolicy policy;
  auto main = *url::Glob::compile("main");
  auto any = *url::Glob::compile("*");
  auto site = *url::compile_scope_pattern("https://example.org");
  policy.allowed["cmd"] = {Grant{std::nullopt, {main}, {}}, Grant{site, {main}, {}}};
  policy.allowed["webview_only"] = {Grant{site, {}, {*url::Glob::compile("panel-*")}}};
  const Caller remote{"main", "main", "https://example.org/a?b#c", false};
  const Caller local{"main", "main", "app://localhost/index.html", true};
  const Caller other_window{"other", "other", "https://example.org/", false};
  EXPECT_TRUE(policy.allows("cmd", remote));
  EXPECT_TRUE(policy.allows("cmd", local));
  EXPECT_FALSE(policy.allows("cmd", other_window));
  // The label and host fit, but the port is not the pattern's.
  EXPECT_FALSE(policy.allows("cmd", Caller{"main", "main", "https://example.org:8443/", false}));
  EXPECT_FALSE(policy.allows("missing", remote));
  // The window label "x" is in no list; a matching webview label is enough.
  EXPECT_TRUE(policy.allows("webview_only", Caller{"x", "panel-1", "https://example.org/", false}));
  EXPECT_FALSE(policy.allows("webview_only", remote));
  // The denial is tied to the site as well, so it overrides the remote grant and leaves the local
  // caller's access untouched.
  policy.denied["cmd"] = {Grant{site, {any}, {}}};
  EXPECT_FALSE(policy.allows("cmd", remote));
  EXPECT_TRUE(policy.allows("cmd", local));
  EXPECT_EQ(refusal_message("tts_speak"), "Command tts_speak not allowed by ACL");
}

// The page called the layer's own commands through the API's methods: the refusal names the
// method, while any other name, made up or an application command, stays as it was sent.
TEST(AccessPolicy, RefusalNamesTheCommandAsThePageCalledIt) {
  // "webapp:app|other" has the prefix of a layer command but is not one, so translation must go by
  // the full name and not by its form. The empty command leaves two spaces in a row in the
  // message.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {layer_commands::kAppName, "Command app.getName not allowed by ACL"},
      {layer_commands::kAppVersion, "Command app.getVersion not allowed by ACL"},
      {layer_commands::kAppIdentifier, "Command app.getIdentifier not allowed by ACL"},
      {layer_commands::kEventListen, "Command event.listen not allowed by ACL"},
      {layer_commands::kEventUnlisten, "Command unlisten not allowed by ACL"},
      {"kelvo_update_begin", "Command kelvo_update_begin not allowed by ACL"},
      {"webapp:app|other", "Command webapp:app|other not allowed by ACL"},
      {"app.getName", "Command app.getName not allowed by ACL"},
      {"", "Command  not allowed by ACL"},
  };
  for (const auto& [command, message] : cases) {
    EXPECT_EQ(refusal_message(command), message) << command;
  }
}

}  // namespace
}  // namespace webapp
