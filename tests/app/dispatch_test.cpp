// Argument decoding of the six commands, through the real page-side API: the first argument
// that fails names the command and the key, and the body does not run.

#include <gtest/gtest.h>

#include "tests/app/product_fixture.hpp"

namespace kelvo::testing {
namespace {

// Calls commands from a page in the real window and judges decoding by the answer and by the
// traces a body leaves: recorded child processes, the update directory and speech requests. One
// table passes argument objects written as JavaScript source, a second replaces the page's
// JSON.stringify to send chosen text, and a last test makes many calls at once. Both fixtures let
// ProductTest start the product first and then move the main window to a page on the app host.
struct DecodeCase {
  const char* name;
  const char* command;
  const char* args;        // JavaScript source
  const char* error_key;   // the key the decoding error must name; empty: decoding succeeds
  bool body_runs_process;  // whether the body, when it runs, starts a process
  friend void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }
};

class DispatchTest : public ProductTest, public ::testing::WithParamInterface<DecodeCase> {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    // This must follow the base SetUp, which creates the main window. The calls then come from a
    // remote page on the app host instead of the built-in page loaded at startup.
    show_page(main_window(), "https://app.kelvo.app/app/wellbeing?standalone=1");
  }
};

TEST_P(DispatchTest, DecodesInTableOrder) {
  const DecodeCase& c = GetParam();
  const auto answer = invoke(main_window(), c.command, c.args);
  // An empty `error_key` marks a row whose arguments must decode.
  if (*c.error_key) {
    ASSERT_TRUE(answer.contains("error")) << answer;
    const std::string message = answer["error"];
    EXPECT_NE(message.find(std::string("`") + c.error_key + "`"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("`") + c.command + "`"), std::string::npos) << message;
    EXPECT_TRUE(program_runs().empty()) << "the body ran after a decoding error";
    // The update download writes into this directory, so its absence shows that no update body
    // began storing a file, which the list of started programs would not reveal.
    EXPECT_FALSE(fs::exists(scratch_dir()));
  } else {
    // Success here means only that decoding passed. The body may still answer with an error of its
    // own, so an error counts against the row only if it contains `invalid args`.
    const bool decoded = !answer.contains("error") || answer["error"].get<std::string>().find(
                                                          "invalid args") == std::string::npos;
    EXPECT_TRUE(decoded) << answer;
    // The flag is checked in one direction: a row with false makes no statement about processes
    // once its arguments have decoded.
    if (c.body_runs_process) {
      EXPECT_FALSE(program_runs().empty());
    }
  }
}

// Values are not converted between types: a rate of 2 is accepted, the string '1.5' is not. The
// total beyond 64 bits is a JavaScript number, so JSON.stringify writes it rounded, as
// 18446744073709552000, which is still too large. Raw bytes fail where a command reads a key, but
// the install and available rows decode with them, and extra members do not disturb `tts_stop`.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        DecodeCase{"speak_without_text", "tts_speak", "{lang: 'de'}", "text", false},
        DecodeCase{"speak_text_null", "tts_speak", "{text: null}", "text", false},
        DecodeCase{"speak_text_number", "tts_speak", "{text: 5}", "text", false},
        DecodeCase{"speak_rate_string", "tts_speak", "{text: 'a', lang: 'de', rate: '1.5'}", "rate",
                   false},
        DecodeCase{"speak_lang_number", "tts_speak", "{text: 'a', lang: 3}", "lang", false},
        DecodeCase{"speak_raw_payload", "tts_speak", "new Uint8Array([1, 2])", "text", false},
        DecodeCase{"speak_lang_null", "tts_speak", "{text: 'a', lang: null, rate: null}", "", true},
        DecodeCase{"speak_rate_integer", "tts_speak", "{text: 'a', rate: 2}", "", true},
        DecodeCase{"begin_total_negative", "kelvo_update_begin", "{filename: 'a.deb', total: -1}",
                   "total", false},
        DecodeCase{"begin_total_fraction", "kelvo_update_begin", "{filename: 'a.deb', total: 1.5}",
                   "total", false},
        DecodeCase{"begin_total_beyond_64_bits", "kelvo_update_begin",
                   "{filename: 'a.deb', total: 18446744073709551616}", "total", false},
        DecodeCase{"begin_total_string", "kelvo_update_begin", "{filename: 'a.deb', total: '3'}",
                   "total", false},
        DecodeCase{"begin_without_filename", "kelvo_update_begin", "{total: 3}", "filename", false},
        DecodeCase{"begin_total_absent", "kelvo_update_begin", "{filename: 'a.deb'}", "", false},
        DecodeCase{"begin_total_null", "kelvo_update_begin", "{filename: 'a.deb', total: null}", "",
                   false},
        DecodeCase{"chunk_raw_payload", "kelvo_update_chunk", "new Uint8Array([65])", "data",
                   false},
        DecodeCase{"chunk_data_array", "kelvo_update_chunk", "{data: ['AAAA']}", "data", false},
        DecodeCase{"stop_extra_members", "tts_stop", "{text: 1, anything: [1, 2]}", "", true},
        DecodeCase{"install_raw_payload", "kelvo_update_install", "new Uint8Array([1])", "", false},
        DecodeCase{"available_raw_payload", "tts_available", "new ArrayBuffer(4)", "", true}),
    [](const ::testing::TestParamInfo<DecodeCase>& param_info) {
      // GoogleTest allows only letters, digits and underscores in these names and needs them
      // unique within the table, so a new row must keep to that.
      return std::string(param_info.param.name);
    });

// A page that replaced JSON.stringify before its first read of the API sends whatever text it
// likes. The text is read whole, each lone surrogate as U+FFFD as in any argument: never only
// the part before a NUL or a lone surrogate.
struct ArgumentTextCase {
  const char* name;
  const char* text;    // JavaScript source of the text the replaced JSON.stringify returns
  const char* spoken;  // the text the speech service gets; empty: refused as invalid JSON
};

void PrintTo(const ArgumentTextCase& c, std::ostream* os) { *os << c.name; }

class ArgumentTextTest : public ProductTest,
                         public ::testing::WithParamInterface<ArgumentTextCase> {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    show_page(main_window(), "https://app.kelvo.app/app/wellbeing?standalone=1");
  }
};

TEST_P(ArgumentTextTest, IsReadWhole) {
  const ArgumentTextCase& c = GetParam();
  const auto answer = eval_js(main_window(), std::string("const text = ") + c.text + R"(;
    JSON.stringify = () => text;
    try { return {ok: await __KELVO__.invoke('tts_speak', {text: 'ignored'})}; }
    catch (e) { return {error: e}; })");
  if (*c.spoken) {
    EXPECT_EQ(answer, (nlohmann::json{{"ok", nullptr}}));
    ASSERT_FALSE(speech_requests().empty());
    // Compares the latest request only, as a whole, so the language from the replaced text is
    // checked together with the words.
    EXPECT_EQ(speech_requests().back(), webapp::testing::SpeechRequest::speak("0", "en", c.spoken));
  } else {
    ASSERT_TRUE(answer.contains("error")) << answer;
    // This wording belongs to text that is not valid JSON as a whole, and differs from the
    // `invalid args` error for a single key.
    EXPECT_TRUE(
        answer["error"].get<std::string>().starts_with("invalid arguments for command tts_speak: "))
        << answer;
    EXPECT_TRUE(program_runs().empty());
    EXPECT_TRUE(speech_requests().empty());
  }
}

// Reading only up to the NUL in the first row would leave a valid object and speak "x", so the
// refusal proves that the tail was read. A bare NUL inside a string is not valid JSON either. The
// lone surrogate inside a string becomes the bytes EF BF BD, giving "a", U+FFFD, "b"; the expected
// literal is split there because `b` would otherwise continue the hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentTextTest,
    ::testing::Values(
        ArgumentTextCase{"NulAfterTheObject", R"('{"text":"x","lang":"en"}\u0000junk')", ""},
        ArgumentTextCase{"NulInsideAString", R"('{"text":"x\u0000y","lang":"en"}')", ""},
        ArgumentTextCase{"LoneSurrogateAfterTheObject", R"('{"text":"x","lang":"en"}\udc00')", ""},
        ArgumentTextCase{"LoneSurrogateInsideAString", R"('{"text":"a\ud800b","lang":"en"}')",
                         "a\xEF\xBF\xBD"
                         "b"}),
    [](const ::testing::TestParamInfo<ArgumentTextCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(ProductTest, ExactlyOneAnswerPerCallEvenUnderLoad) {
  webapp::Window* w = main_window();
  show_page(w, "https://app.kelvo.app/app/wellbeing");
  // All 200 calls are started before any is awaited. Both outcomes are turned into plain values,
  // since Promise.all would otherwise reject at the first error. A call left without an answer
  // keeps Promise.all waiting, so it shows as a script that never finishes, not as a smaller
  // count.
  const auto counts = eval_js(w, R"(
    const calls = [];
    for (let i = 0; i < 200; i++) calls.push(__KELVO__.invoke('kelvo_update_chunk', {data: ''}).then(
        () => 'ok', e => e));
    const answers = await Promise.all(calls);
    return [answers.length, answers.filter(a => a === 'no download in progress').length];)");
  // The second number shows that each call got the expected refusal: the empty `data` decodes, and
  // the body then finds no download to add to.
  EXPECT_EQ(counts, nlohmann::json::parse("[200, 200]"));
}

}  // namespace
}  // namespace kelvo::testing
