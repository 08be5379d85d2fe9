// The shared text pieces: UTF-8 writing, surrogate pairs, JSON \u escapes and the word-wide
// scans, checked byte for byte and at every position a word boundary can fall on.

#include "webapp/base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/row_name.hpp"
#include "webapp/base/utf8.hpp"

namespace webapp::testing {
namespace {

// Carries one code point and the exact bytes expected for it. The bytes are a std::string built
// with an explicit length where needed, because the encoding of U+0000 is a single zero byte that
// a C string would lose.
struct Utf8Row {
  const char* name;
  char32_t code_point;
  std::string bytes;
  // GoogleTest finds this friend by argument-dependent lookup, so a failing row is reported by its
  // name instead of a dump of the struct's raw bytes.
  friend void PrintTo(const Utf8Row& row, std::ostream* out) { *out << row.name; }
};

class AppendUtf8Test : public ::testing::TestWithParam<Utf8Row> {};

TEST_P(AppendUtf8Test, WritesTheShortestForm) {
  // Starting from a non-empty string shows that the bytes are added after the existing text and do
  // not replace it.
  std::string out = "x";
  append_utf8(out, GetParam().code_point);
  EXPECT_EQ(out, "x" + GetParam().bytes);
}

// Each length's first and last code point.
INSTANTIATE_TEST_SUITE_P(CodePoints, AppendUtf8Test,
                         ::testing::Values(Utf8Row{"Nul", 0x0, std::string(1, '\0')},
                                           Utf8Row{"LastAscii", 0x7F, "\x7F"},
                                           Utf8Row{"FirstTwoByte", 0x80, "\xC2\x80"},
                                           Utf8Row{"LastTwoByte", 0x7FF, "\xDF\xBF"},
                                           Utf8Row{"FirstThreeByte", 0x800, "\xE0\xA0\x80"},
                                           Utf8Row{"Replacement", 0xFFFD, "\xEF\xBF\xBD"},
                                           Utf8Row{"LastThreeByte", 0xFFFF, "\xEF\xBF\xBF"},
                                           Utf8Row{"FirstFourByte", 0x10000, "\xF0\x90\x80\x80"},
                                           Utf8Row{"Emoji", 0x1F600, "\xF0\x9F\x98\x80"},
                                           Utf8Row{"LastCodePoint", 0x10FFFF, "\xF4\x8F\xBF\xBF"}),
                         row_name<Utf8Row>);

struct PairRow {
  const char* name;
  long high;
  long low;
  char32_t code_point;
  friend void PrintTo(const PairRow& row, std::ostream* out) { *out << row.name; }
};

class SurrogatePairTest : public ::testing::TestWithParam<PairRow> {};

TEST_P(SurrogatePairTest, StandsForOneSupplementaryCodePoint) {
  const auto& row = GetParam();
  EXPECT_TRUE(is_high_surrogate(row.high));
  EXPECT_TRUE(is_low_surrogate(row.low));
  // For the Emoji row, 0xD83D - 0xD800 = 0x3D gives the upper ten bits and 0xDE00 - 0xDC00 = 0x200
  // the lower ten, so 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ(combine_surrogates(row.high, row.low), row.code_point);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SurrogatePairTest,
                         ::testing::Values(PairRow{"First", 0xD800, 0xDC00, 0x10000},
                                           PairRow{"Emoji", 0xD83D, 0xDE00, 0x1F600},
                                           PairRow{"Last", 0xDBFF, 0xDFFF, 0x10FFFF}),
                         row_name<PairRow>);

TEST(SurrogateRanges, EndWhereUtf16SaysTheyEnd) {
  // 0xD7FF and 0xE000 are the direct neighbours of the surrogate block, so an off-by-one at either
  // end fails here.
  for (long unit : {0xD7FFL, 0xE000L, 0L, 0xFFFDL}) {
    EXPECT_FALSE(is_surrogate(unit)) << std::hex << unit;
    EXPECT_FALSE(is_high_surrogate(unit)) << std::hex << unit;
    EXPECT_FALSE(is_low_surrogate(unit)) << std::hex << unit;
  }
  // 0xDBFF is the last high surrogate and 0xDC00 the first low one; neither may count as the other
  // half.
  EXPECT_FALSE(is_low_surrogate(0xDBFF));
  EXPECT_FALSE(is_high_surrogate(0xDC00));
  EXPECT_TRUE(is_surrogate(0xD800));
  EXPECT_TRUE(is_surrogate(0xDFFF));
  // -1 is what json_escape_unit gives for "no escape here".
  EXPECT_FALSE(is_surrogate(-1));
}

struct EscapeRow {
  const char* name;
  std::string_view text;
  // Index where the backslash is expected, not the u or the first digit.
  std::size_t at;
  long unit;  // -1: no escape there
  friend void PrintTo(const EscapeRow& row, std::ostream* out) { *out << row.name; }
};

class JsonEscapeUnitTest : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(JsonEscapeUnitTest, ReadsTheUnitOrNone) {
  EXPECT_EQ(json_escape_unit(GetParam().text, GetParam().at), GetParam().unit);
}

// The raw literals keep the backslash, so the function sees six separate characters per escape.
// OneDigitShort has seven characters and starts at 2, leaving five where six are needed;
// PastTheEnd starts at 6, exactly the text's size. Zero must give 0, which stays distinct from the
// -1 for no escape.
INSTANTIATE_TEST_SUITE_P(Escapes, JsonEscapeUnitTest,
                         ::testing::Values(EscapeRow{"Ascii", R"(\u0041)", 0, 0x41},
                                           EscapeRow{"MixedCaseHex", R"(\uD83d)", 0, 0xD83D},
                                           EscapeRow{"AllHexLetters", R"(\uaBcF)", 0, 0xABCF},
                                           EscapeRow{"Zero", R"(\u0000)", 0, 0},
                                           EscapeRow{"Largest", R"(\uffff)", 0, 0xFFFF},
                                           EscapeRow{"InsideText", R"(ab\u00e9cd)", 2, 0xE9},
                                           EscapeRow{"EndsTheText", R"(ab\u00e9)", 2, 0xE9},
                                           EscapeRow{"OneDigitShort", R"(ab\u00e)", 2, -1},
                                           EscapeRow{"NotHex", R"(\u00G1)", 0, -1},
                                           EscapeRow{"SignIsNoDigit", R"(\u+123)", 0, -1},
                                           EscapeRow{"AnotherEscape", R"(\n0041)", 0, -1},
                                           EscapeRow{"NoBackslashThere", R"(x\u0041)", 0, -1},
                                           EscapeRow{"PastTheEnd", R"(\u0041)", 6, -1}),
                         row_name<EscapeRow>);

// Every length up to a few words, with the odd byte at every position: the word loop and the
// byte loop after it meet at each boundary.
TEST(AsciiPrefixLength, StopsAtTheFirstOtherByteWhereverItIs) {
  for (std::size_t size = 0; size <= 40; ++size) {
    const std::string ascii(size, 'a');
    EXPECT_EQ(ascii_prefix_length(ascii), size) << "all ASCII, " << size << " bytes";
    for (std::size_t at = 0; at < size; ++at) {
      // 0x80 and 0xFF are the lowest and highest bytes outside ASCII, and 0xC3 is a common UTF-8
      // lead byte.
      for (char other : {'\x80', '\xC3', '\xFF'}) {
        std::string bytes = ascii;
        bytes[at] = other;
        // Another non-ASCII byte further on changes nothing.
        if (at + 3 < size) bytes[at + 3] = '\xE9';
        // With size 10 and at 2, byte 5 is also non-ASCII, yet the answer must be 2: the first
        // such byte counts, even when both lie in the same word.
        EXPECT_EQ(ascii_prefix_length(bytes), at)
            << size << " bytes, byte " << at << " is 0x" << std::hex
            << static_cast<int>(static_cast<unsigned char>(other));
      }
    }
  }
}

TEST(HasC0Control, FindsOneControlByteWhereverItIs) {
  for (std::size_t size = 0; size <= 40; ++size) {
    // Bytes just above the controls and above ASCII are none of them.
    std::string clean;
    // The index stays within 0 to 4, so the literal's terminating zero, itself a control, never
    // gets in. Space, 0x20, is the first value above the range.
    for (std::size_t i = 0; i < size; ++i) clean += "\x20\x7F\x80\xFF~"[i % 5];
    EXPECT_FALSE(has_c0_control(clean)) << size << " bytes without a control";
    for (std::size_t at = 0; at < size; ++at) {
      // The first and last C0 values, with a common one between. The zero is an ordinary byte of
      // the std::string and does not shorten it.
      for (char control : {'\0', '\n', '\x1F'}) {
        std::string bytes = clean;
        bytes[at] = control;
        EXPECT_TRUE(has_c0_control(bytes))
            << size << " bytes, byte " << at << " is 0x" << std::hex << static_cast<int>(control);
      }
    }
  }
}

// The validator skips an ASCII run a word at a time; a bad byte after it, at any position,
// is still found.
TEST(IsValidUtf8, FindsAFaultAfterAnAsciiRunOfAnyLength) {
  for (std::size_t run = 0; run <= 24; ++run) {
    const std::string ascii(run, 'q');
    // The ASCII after the two-byte sequence makes the scan pick up again at a shifted offset.
    EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9" + ascii)) << run;
    EXPECT_FALSE(is_valid_utf8(ascii + "\xC3")) << run << " then a cut sequence";
    // The stray byte follows a complete sequence, so the check must go on past the first valid
    // one.
    EXPECT_FALSE(is_valid_utf8(ascii + "\xC3\xA9\xFF")) << run << " then a stray byte";
    // These three bytes have a well-formed three-byte pattern but would decode to 0xD800, which
    // UTF-8 may not encode.
    EXPECT_FALSE(is_valid_utf8(ascii + "\xED\xA0\x80")) << run << " then a surrogate";
  }
}

}  // namespace
}  // namespace webapp::testing
