// Decoding rules for named arguments, on JSON text exactly as a page may write it.

#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/dispatcher.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/row_name.hpp"

namespace kelvo::commands {
namespace {

// Runs JSON texts through the argument decoder and whole calls through the dispatcher, then checks
// what comes back. Each table row is parsed, decoded under the key `total` and compared with
// either a number or an error text; `value` is read only when `ok` is true. The fixed tests after
// the table cover conversion to float, payloads of raw bytes, and calls whose name or arguments do
// not fit.
struct UnsignedCase {
  const char* name;
  const char* json;
  bool ok;
  std::uint64_t value;
  friend void PrintTo(const UnsignedCase& row, std::ostream* out) { *out << row.name; }
};

class OptionalUnsigned : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(OptionalUnsigned, AcceptsOnlyPlainIntegersInRange) {
  const auto& c = GetParam();
  const webapp::Payload payload = nlohmann::json::parse(c.json);
  const auto decoded = Arguments("kelvo_update_begin", payload).optional_unsigned("total");
  // This has to stop the test on a mismatch, because the branches below read the value or the
  // error according to `c.ok`, not according to what was decoded.
  ASSERT_EQ(decoded.has_value(), c.ok) << c.json;
  if (c.ok) {
    EXPECT_EQ(*decoded, c.value) << c.json;
  } else {
    EXPECT_NE(decoded.error().message.find("`total`"), std::string::npos);
    EXPECT_NE(decoded.error().message.find("`kelvo_update_begin`"), std::string::npos);
  }
}

// An absent key and null both decode to 0, just like a written zero. The largest accepted total is
// 2^64 - 1; one more no longer fits an unsigned 64-bit integer, so the JSON parser yields a
// floating-point number. That is refused by type, as are 1.0 and 1e3, although their values are
// whole.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionalUnsigned,
    ::testing::Values(UnsignedCase{"Absent", R"({})", true, 0},
                      UnsignedCase{"Null", R"({"total": null})", true, 0},
                      UnsignedCase{"Zero", R"({"total": 0})", true, 0},
                      UnsignedCase{"Plain", R"({"total": 120})", true, 120},
                      UnsignedCase{"Largest", R"({"total": 18446744073709551615})", true,
                                   18446744073709551615ull},
                      UnsignedCase{"OneTooLarge", R"({"total": 18446744073709551616})", false, 0},
                      UnsignedCase{"Negative", R"({"total": -1})", false, 0},
                      UnsignedCase{"Fraction", R"({"total": 1.5})", false, 0},
                      UnsignedCase{"WholeFraction", R"({"total": 1.0})", false, 0},
                      UnsignedCase{"Exponent", R"({"total": 1e3})", false, 0},
                      UnsignedCase{"String", R"({"total": "3"})", false, 0},
                      UnsignedCase{"Boolean", R"({"total": true})", false, 0},
                      UnsignedCase{"NotAnObject", R"([3])", false, 0}),
    webapp::testing::row_name<UnsignedCase>);

TEST(Arguments, NumbersConvertToTheNearestSinglePrecisionValue) {
  const webapp::Payload payload = nlohmann::json::parse(R"({"a": 2, "b": 0.1, "c": null})");
  const Arguments args("tts_speak", payload);
  EXPECT_EQ(*args.optional_number("a", 1.0f), 2.0f);
  // The parser holds 0.1 as a double, which is not equal to 0.1f, so exact equality holds only if
  // the result was rounded to float. The fallback 1.0f differs from both stored numbers and cannot
  // pass for a decoded one.
  EXPECT_EQ(*args.optional_number("b", 1.0f), 0.1f);
  EXPECT_EQ(*args.optional_number("c", 1.0f), 1.0f);
  EXPECT_EQ(*args.optional_number("missing", 1.0f), 1.0f);
}

TEST(Arguments, ARawPayloadFailsEveryKeyedArgument) {
  const webapp::Payload payload = webapp::RawPayload{1, 2, 3};
  const Arguments args("kelvo_update_chunk", payload);
  // Even the optional arguments fail here. Bytes have no keys at all, which is an error, whereas
  // an object that merely lacks the key gives the default.
  EXPECT_FALSE(args.required_string("data").has_value());
  EXPECT_FALSE(args.optional_string("lang").has_value());
  EXPECT_FALSE(args.optional_unsigned("total").has_value());
}

// Below the access check the dispatcher knows exactly six names, byte for byte.
TEST(Dispatcher, NamesThatAreNotExactlyACommandAreNotHandled) {
  auto app = webapp::testing::FakeApp::create();
  // The near misses are other letter case, a space at either end, a missing last letter, a bare
  // prefix of real names, and the empty name.
  for (const char* name : {"TTS_STOP", "tts_stop ", "tts_sto", " tts_stop", "kelvo_update", ""}) {
    bool answered = false;
    webapp::Invocation call{
        name, nlohmann::json::object(), {}, app, webapp::Responder([&](bool, std::string) {
          answered = true;
        })};
    EXPECT_FALSE(dispatch_invocation(call)) << '"' << name << '"';
    EXPECT_FALSE(call.responder.answered());
    // Replaces the unanswered responder while `answered` is still in scope, so the next check also
    // covers a callback run by letting the old one go.
    call.responder = webapp::Responder();
    EXPECT_FALSE(answered);
  }
}

TEST(Dispatcher, AMissingUpdateSlotIsADecodingErrorAndTheBodyDoesNotRun) {
  auto app = webapp::testing::FakeApp::create();
  std::string answer;
  webapp::Invocation call{"kelvo_update_begin",
                          nlohmann::json::parse(R"({"filename":"a.deb"})"),
                          {},
                          app,
                          webapp::Responder([&](bool ok, std::string json) {
                            // Folds the success flag and the JSON into one string, so an empty
                            // `answer` means that no reply came.
                            answer = (ok ? "ok " : "error ") + json;
                          })};
  // True means that the name was recognised and the call answered, even though the answer is an
  // error. An unknown name gives false and no answer.
  EXPECT_TRUE(dispatch_invocation(call));
  EXPECT_TRUE(answer.starts_with("error ")) << answer;
  EXPECT_NE(answer.find("slot"), std::string::npos) << answer;
}

}  // namespace
}  // namespace kelvo::commands
