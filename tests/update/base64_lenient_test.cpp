#include "commands/base64_lenient.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "tests/update/update_fixture.hpp"

namespace kelvo::commands {

void PrintTo(Base64Impl impl, std::ostream* os) { *os << base64_impl_name(impl); }

namespace {

using namespace std::string_literals;
using testing::base64_encode;

struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;  // nullopt: "bad base64"
};

// Long enough that the vector paths take blocks before and after the interesting byte.
const std::string kLong(96, 'Q');  // each "QQQQ" is the bytes 41 04 10
const std::string kLongBytes = [] {
  std::string out;
  for (int i = 0; i < 24; ++i) out += "\x41\x04\x10"s;
  return out;
}();

const DecodeCase kDecodeCases[] = {
    // RFC 4648 section 10.
    {"rfc_empty", "", ""},
    {"rfc_f", "Zg==", "f"},
    {"rfc_fo", "Zm8=", "fo"},
    {"rfc_foo", "Zm9v", "foo"},
    {"rfc_foob", "Zm9vYg==", "foob"},
    {"rfc_fooba", "Zm9vYmE=", "fooba"},
    {"rfc_foobar", "Zm9vYmFy", "foobar"},
    // Padding is optional; an incomplete last group loses only its spare bits.
    {"unpadded_one", "Zg", "f"},
    {"unpadded_two", "Zm8", "fo"},
    {"unpadded_foob", "Zm9vYg", "foob"},
    {"single_character_yields_nothing", "Z", ""},
    {"lone_fifth_character_dropped", "Zm9vY", "foo"},
    {"spare_bits_need_not_be_zero", "Zh", "f"},
    {"whole_alphabet", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
     "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7"
     "\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3"
     "\xdf\xbf"s},
    {"plus_and_slash", "+/+/", "\xfb\xff\xbf"},
    // Tab, LF, CR and space are skipped anywhere.
    {"leading_space", " Zm9v", "foo"},
    {"tab_inside_group", "Zm\t9v", "foo"},
    {"crlf_inside_group", "Z\r\nm9v", "foo"},
    {"trailing_newline", "Zm9v\n", "foo"},
    {"space_between_every_character", "Z m 9 v Y g", "foob"},
    {"whitespace_inside_padding", "Zg= =", "f"},
    {"only_whitespace", " \t\r\n", ""},
    {"mime_lines", kLong.substr(0, 76) + "\r\n" + kLong.substr(76), kLongBytes},
    // The first "=" ends the text, whatever follows it.
    {"valid_text_after_padding_ignored", "Zg==Zm9v", "f"},
    {"invalid_text_after_padding_ignored", "Zg=-_!\v\f", "f"},
    {"non_ascii_after_padding_ignored", "Zg=\xc3\xa9\xff", "f"},
    {"equals_first", "=Zm9v", ""},
    {"equals_only", "=", ""},
    {"equals_many", "====", ""},
    {"equals_mid_group", "Zm9=v", "fo"},
    {"equals_after_long_run", kLong + "=" + kLong, kLongBytes},
    // Everything else is refused.
    {"minus", "Zm9-", std::nullopt},
    {"underscore", "Zm_v", std::nullopt},
    {"vertical_tab", "Zm\v9v", std::nullopt},
    {"form_feed", "Zm9v\f", std::nullopt},
    {"nul_byte", "Zm9v\0"s, std::nullopt},
    {"dot", "Zm9v.", std::nullopt},
    {"non_ascii_letter", "Zm9v\xc3\xa9", std::nullopt},
    {"byte_ff", "\xff", std::nullopt},
    {"bad_before_equals", "Zm!v=", std::nullopt},
    {"bad_after_long_run", kLong + "-", std::nullopt},
    {"bad_inside_long_run", kLong.substr(0, 40) + "*" + kLong.substr(40), std::nullopt},
    {"bad_at_start_of_long_run", "_" + kLong, std::nullopt},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTableTest : public ::testing::TestWithParam<std::tuple<DecodeCase, Base64Impl>> {};

TEST_P(DecodeTableTest, FollowsTheLenientRules) {
  const auto& [c, impl] = GetParam();
  const auto decoded = decode_base64_lenient(c.text, impl);
  if (!c.bytes) {
    ASSERT_FALSE(decoded.has_value()) << "decoded to " << ::testing::PrintToString(decoded->view());
    EXPECT_EQ(decoded.error().message, "bad base64");
    return;
  }
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->view(), *c.bytes);
  // Reserved once, with room for the longest possible output.
  EXPECT_EQ(decoded->capacity(), c.text.size() / 4 * 3 + 3);
}

INSTANTIATE_TEST_SUITE_P(Rules, DecodeTableTest,
                         ::testing::Combine(::testing::ValuesIn(kDecodeCases),
                                            ::testing::ValuesIn(supported_base64_impls())),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  base64_impl_name(std::get<1>(p.param));
                         });

class DecodeImplTest : public ::testing::TestWithParam<Base64Impl> {};

// Every byte value at every offset of a vector block: the block classifier must agree with
// the byte table exactly, or a stray byte slips through (or a good one is refused).
TEST_P(DecodeImplTest, EveryByteValueAtEveryBlockOffset) {
  const std::string clean = base64_encode(std::string(600, '\x5a'));
  for (int value = 0; value < 256; ++value) {
    const char ch = static_cast<char>(value);
    const bool digit = std::isalnum(value) != 0 || ch == '+' || ch == '/';
    const bool skipped = ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ';
    for (std::size_t at = 0; at < 64; at += 4) {
      // At a group boundary, so a digit just adds 6 bits that do not line up: compare with
      // the scalar reference rather than a hand count.
      const std::string text = clean.substr(0, 256 + at) + ch + clean.substr(256 + at);
      const auto got = decode_base64_lenient(text, GetParam());
      const auto want = decode_base64_lenient(text, Base64Impl::scalar);
      SCOPED_TRACE(::testing::Message() << "byte " << value << " at " << at);
      if (digit || skipped || ch == '=') {
        ASSERT_TRUE(want.has_value());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->view(), want->view());
        if (skipped) {
          EXPECT_EQ(got->view(), std::string(600, '\x5a'));
        }
        if (ch == '=') {
          EXPECT_EQ(got->size(), (256 + at) / 4 * 3);
        }
      } else {
        EXPECT_FALSE(want.has_value());
        EXPECT_FALSE(got.has_value());
      }
    }
  }
}

// Random texts of every shape the page might send, against the scalar reference.
TEST_P(DecodeImplTest, MatchesScalarOnRandomTexts) {
  std::mt19937 random(20261230);
  const char specials[] = {' ', '\t', '\r', '\n', '=', '-', '_', '\v', '\f', '\x80', '\xff', '\0'};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 3000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::string text = base64_encode(bytes);
    if (round % 3 == 0) text.erase(text.find_last_not_of('=') + 1);
    const int shape = round % 5;
    const int edits = shape == 0 ? 0 : static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const auto at = random() % (text.size() + 1);
      // Mostly white space (line breaks, stray spaces), sometimes a terminator or a bad byte.
      const std::size_t which = shape <= 2 ? random() % 4 : random() % sizeof specials;
      text.insert(at, 1, specials[which]);
    }
    if (shape == 4 && !text.empty()) text[random() % text.size()] = static_cast<char>(random());
    const auto want = decode_base64_lenient(text, Base64Impl::scalar);
    const auto got = decode_base64_lenient(text, GetParam());
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (want) {
      ASSERT_EQ(got->view(), want->view()) << "round " << round;
      if (shape == 0) {
        ASSERT_EQ(got->view(), bytes) << "round " << round;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Impls, DecodeImplTest, ::testing::ValuesIn(supported_base64_impls()),
                         [](const auto& p) { return base64_impl_name(p.param); });

TEST(DecodeDispatch, ChoosesAnImplementationThatAgrees) {
  const std::string bytes(100000, '\x7b');
  const auto decoded = decode_base64_lenient(base64_encode(bytes));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->view(), bytes);
}

}  // namespace
}  // namespace kelvo::commands
