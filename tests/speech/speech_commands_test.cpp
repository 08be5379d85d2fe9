// The speech commands against stand-in `which` and `spd-say` programs that record every run
// (the argument vector, and where standard output and standard error pointed), and a
// stand-in speech service that records every request that reached it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <concepts>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/speech.hpp"
#include "tests/speech/speech_test_support.hpp"
#include "tests/support/speech_service_stand_in.hpp"
#include "webapp/base/child_process.hpp"

namespace kelvo::commands {
namespace {

using speech_test::ProgramRun;
using speech_test::StandIns;
using speech_test::TempDir;
using webapp::testing::SpeechRequest;
using webapp::testing::SpeechServiceStandIn;
using Args = std::vector<std::string>;
using Requests = std::vector<SpeechRequest>;

// This process never sets its locale, so the language of its messages locale is C: what a
// speak without a plain language sets.
constexpr const char* kLocaleLanguage = "C";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Every case table's rows print as their name, not as a dump of bytes.
template <typename Case>
concept NamedRow = requires(const Case& c) {
  { c.name } -> std::convertible_to<std::string_view>;
};

template <NamedRow Case>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// PATH holds only the stand-ins' folder, so the real spd-say of this machine never runs, and
// the speech service is the stand-in's socket. A daemon started because nothing answers
// there would be the stand-in `speech-dispatcher`, which records its run and fails.
//
// The shell's connection outlives each test: the first request of a test finds the previous
// test's service gone and connects to this one, as after a restart of the daemon.
class SpeechTest : public ::testing::Test {
 protected:
  SpeechTest()
      : m_stand_ins(m_dir.path()),
        m_path("PATH", m_stand_ins.bin().string()),
        m_service(m_dir.path() / "speechd.sock"),
        m_address("SPEECHD_ADDRESS", m_service.address()),
        m_spawn("SPEECHD_CMD", (m_stand_ins.bin() / "speech-dispatcher").string()) {
    m_stand_ins.install_real_which();
    m_stand_ins.install("spd-say");
    m_stand_ins.install("speech-dispatcher", "exit 1");
  }

  const StandIns& stand_ins() const { return m_stand_ins; }
  SpeechServiceStandIn& service() { return m_service; }
  std::vector<ProgramRun> runs() const { return m_stand_ins.runs(); }
  std::vector<ProgramRun> client_runs() const { return m_stand_ins.runs_of("spd-say"); }
  std::vector<ProgramRun> daemon_starts() const { return m_stand_ins.runs_of("speech-dispatcher"); }
  std::size_t probe_count() const { return m_stand_ins.runs_of("which").size(); }
  Requests requests() const { return m_service.requests(); }
  const std::filesystem::path& dir() const { return m_dir.path(); }

  // Speaks and answers the message that reached the service (the cancel before it checked
  // on the way). The request is answered before the command returns: nothing to wait for.
  SpeechRequest spoken(std::string_view text, std::optional<std::string_view> lang, float rate) {
    auto result = tts_speak(text, lang, rate);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    const auto all = requests();
    if (all.size() != 2) return {"<" + std::to_string(all.size()) + " requests>", {}, {}, {}, {}};
    EXPECT_EQ(all[0], SpeechRequest::cancel_self());
    return all[1];
  }

  // Just the text that reached the service.
  std::string spoken_text(std::string_view text) { return spoken(text, std::nullopt, 1.0f).text; }

 private:
  TempDir m_dir;
  StandIns m_stand_ins;
  speech_test::ScopedEnv m_path;
  SpeechServiceStandIn m_service;
  speech_test::ScopedEnv m_address;
  speech_test::ScopedEnv m_spawn;
};

// --- The probe ---------------------------------------------------------------------------

struct ProbeCase {
  const char* name;
  const char* which_tail;  // nullptr: the system's own which; "-": no which at all
  bool client_installed;
  bool answers;
};

class SpeechProbeTest : public SpeechTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(SpeechProbeTest, AnswersTheClientNameOnlyWhenWhichSucceeds) {
  const ProbeCase& c = GetParam();
  if (c.which_tail == nullptr) {
    stand_ins().install_real_which();
  } else if (std::string_view(c.which_tail) == "-") {
    stand_ins().remove("which");
  } else {
    stand_ins().install("which", c.which_tail);
  }
  if (!c.client_installed) stand_ins().remove("spd-say");

  const auto backend = find_tts_backend();
  if (c.answers) {
    EXPECT_EQ(backend, std::optional<std::string>("spd-say"));
  } else {
    EXPECT_EQ(backend, std::nullopt);
  }
  if (std::string_view(c.which_tail ? c.which_tail : "") != "-") {
    const auto probes = stand_ins().runs_of("which");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].args, Args{"spd-say"});
    EXPECT_EQ(probes[0].stdout_target, "/dev/null");
    EXPECT_EQ(probes[0].stderr_target, "/dev/null");
  }
  EXPECT_TRUE(client_runs().empty()) << "the probe only asks; it never runs the client";
  EXPECT_TRUE(requests().empty()) << "the probe never reaches the speech service";
}

const ProbeCase kProbeCases[] = {
    {"ClientInstalled", nullptr, true, true},
    {"ClientMissing", nullptr, false, false},
    {"WhichMissing", "-", true, false},
    {"WhichSaysNo", "exit 1", true, false},
    {"WhichFailsOddly", "exit 127", true, false},
    {"WhichKilledBySignal", "kill -9 $$", true, false},
    // Only the exit status counts: the path that which found is never used.
    {"WhichSaysYesWithoutClient", "exit 0", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Rate ---------------------------------------------------------------------------------

struct RateCase {
  const char* name;
  float rate;
  const char* argument;
};

class SpeechRateTest : public SpeechTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SpeechRateTest, BecomesTheConnectionsRate) {
  const RateCase& c = GetParam();
  EXPECT_EQ(rate_text(c.rate), c.argument);
  EXPECT_EQ(spoken("hello", std::nullopt, c.rate),
            SpeechRequest::speak(c.argument, kLocaleLanguage, "hello"));
}

constexpr float kInf = std::numeric_limits<float>::infinity();

const RateCase kRateCases[] = {
    // The command surface decodes an absent or null rate as 1.
    {"One", 1.0f, "0"},
    {"Zero", 0.0f, "-90"},
    {"NegativeZero", -0.0f, "-90"},
    {"Negative", -3.0f, "-90"},
    {"NegativeInfinity", -kInf, "-90"},
    {"NotANumber", std::numeric_limits<float>::quiet_NaN(), "-90"},
    {"JustBelowLowerBound", 0.09f, "-90"},
    {"LowerBound", 0.1f, "-90"},
    {"Quarter", 0.25f, "-75"},
    {"Half", 0.5f, "-50"},
    {"JustBelowOne", 0.994f, "-1"},
    // In single precision 1.005 lies just under the half; 1.006 just over.
    {"OnePointZeroZeroFive", 1.005f, "0"},
    {"OnePointZeroZeroSix", 1.006f, "1"},
    // Here the float product lands on the half where a double would not, either way.
    {"SinglePrecisionDown", 0.115f, "-89"},
    {"SinglePrecisionUp", 0.475f, "-52"},
    {"OneAndAHalf", 1.5f, "50"},
    {"OnePointNineNineFive", 1.995f, "100"},
    {"UpperBound", 2.0f, "100"},
    {"AboveUpperBound", 2.5f, "100"},
    {"Huge", 3.0e38f, "100"},
    {"Infinity", kInf, "100"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechRateTest, ::testing::ValuesIn(kRateCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Language -----------------------------------------------------------------------------

struct LanguageCase {
  const char* name;
  std::optional<std::string_view> lang;
  std::string expected;  // the connection's language when the text came
};

class SpeechLanguageTest : public SpeechTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(SpeechLanguageTest, SetsAPlainPrefixElseTheLocalesLanguage) {
  const LanguageCase& c = GetParam();
  if (c.lang && c.expected != kLocaleLanguage) {
    EXPECT_EQ(language_prefix(*c.lang), c.expected);
  }
  EXPECT_EQ(spoken("hello", c.lang, 1.0f), SpeechRequest::speak("0", c.expected, "hello"));
}

const LanguageCase kLanguageCases[] = {
    {"Hyphen", "fa-IR", "fa"},
    {"Underscore", "en_US", "en"},
    {"Bare", "de", "de"},
    {"Empty", "", ""},
    {"Absent", std::nullopt, kLocaleLanguage},
    {"StartsWithSeparator", "-IR", ""},
    {"FirstSeparatorWins", "zh_Hant-TW", "zh"},
    {"CaseKept", "EN-us", "EN"},
    {"Digits", "419", "419"},
    {"LettersAndDigits", "x1y2-Z", "x1y2"},
    {"LooksLikeAnOption", "--help", ""},
    // What follows the separator never reaches the service, whatever it holds.
    {"LineBreaksAfterTheSeparator", "en-\r\nSET all RATE 100", "en"},
    // Anything but ASCII letters and digits in the prefix: the page's language is left out,
    // and the text still goes.
    {"ProtocolCommands", "en\r\nSET all RATE 100\r\nPAUSE all", kLocaleLanguage},
    {"LineFeed", "en\n", kLocaleLanguage},
    {"CarriageReturn", "en\r", kLocaleLanguage},
    {"Space", "e n", kLocaleLanguage},
    {"Tab", "en\t", kLocaleLanguage},
    {"Semicolon", "x y;z", kLocaleLanguage},
    {"Dot", "en.UTF-8", kLocaleLanguage},
    {"NonAscii", "فا-IR", kLocaleLanguage},
    {"FullwidthLatin", "ｅｎ", kLocaleLanguage},
    {"Delete", "en\x7f", kLocaleLanguage},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Text ---------------------------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string text;
  std::string spoken;
};

class SpeechTextTest : public SpeechTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SpeechTextTest, IsCutAt400CharactersAndPassedUntrimmed) {
  const TextCase& c = GetParam();
  EXPECT_EQ(truncate_chars(c.text, kMaxSpeechChars), c.spoken);
  EXPECT_EQ(spoken_text(c.text), c.spoken);
}

const std::string kEmoji = "\U0001F600";

const TextCase kTextCases[] = {
    {"Short", "hello", "hello"},
    {"AsciiOf450", repeat("0123456789", 45), repeat("0123456789", 40)},
    {"AsciiOf400", repeat("ab", 200), repeat("ab", 200)},
    {"AstralOf400", repeat(kEmoji, 400), repeat(kEmoji, 400)},
    {"AstralOf401", repeat(kEmoji, 401), repeat(kEmoji, 400)},
    {"TwoByteOf450", repeat("é", 450), repeat("é", 400)},
    {"MixedWidthOf450", repeat("س", 225) + repeat("世", 225), repeat("س", 225) + repeat("世", 175)},
    {"EmojiAtTheEnd", repeat("a", 399) + kEmoji + "b", repeat("a", 399) + kEmoji},
    // A combining mark is a character of its own.
    {"CombiningMarkCut", repeat("a", 399) + "e\u0301", repeat("a", 399) + "e"},
    {"LeadingBlanksCountAndStay", "  \n" + repeat("x", 400), "  \n" + repeat("x", 397)},
    {"TrailingBlanksStay", "hi \n\t", "hi \n\t"},
    {"ReplacementCharacter", "a\uFFFDb", "a\uFFFDb"},
    // Line breaks and a lone dot stay text: they are escaped for the service.
    {"ProtocolLinesStay", "\r\n.\r\nSET all RATE 100\r\n", "\r\n.\r\nSET all RATE 100\r\n"},
    {"LeadingDot", ".\r\nSPEAK\r\n..\r\n", ".\r\nSPEAK\r\n..\r\n"},
    {"LoneDot", ".", "."},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Blank text ---------------------------------------------------------------------------

struct BlankCase {
  const char* name;
  std::string text;
  bool blank;
};

class SpeechBlankTest : public SpeechTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(SpeechBlankTest, ProbesButStartsNothingForWhiteSpaceOnly) {
  const BlankCase& c = GetParam();
  EXPECT_EQ(is_blank(truncate_chars(c.text, kMaxSpeechChars)), c.blank);
  if (c.blank) {
    EXPECT_TRUE(tts_speak(c.text, "fa-IR", 1.0f).has_value());
    EXPECT_EQ(probe_count(), 1u) << "the probe comes first";
    EXPECT_TRUE(requests().empty()) << "no cancel and no message";
  } else {
    EXPECT_EQ(spoken_text(c.text), c.text);
  }
}

const BlankCase kBlankCases[] = {
    {"Empty", "", true},
    {"AsciiBlanks", " \t\r\n\v\f", true},
    {"NoBreakSpace", "\u00A0", true},
    {"NextLine", "\u0085", true},
    {"OghamSpaceMark", "\u1680", true},
    {"EnQuadToHairSpace", "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A",
     true},
    {"LineAndParagraphSeparators", "\u2028\u2029", true},
    {"NarrowNoBreakAndMathSpaces", "\u202F\u205F", true},
    {"IdeographicSpace", "\u3000\u3000", true},
    // The letter after 400 blanks is cut away before the check.
    {"LetterBeyond400", repeat(" ", 400) + "a", true},
    // Not White_Space, though some libraries call them space.
    {"ZeroWidthSpace", "\u200B", false},
    {"ByteOrderMark", "\uFEFF", false},
    {"MongolianVowelSeparator", "\u180E", false},
    {"InformationSeparators", "\x1C\x1D\x1E\x1F", false},
    {"LetterAt400", repeat(" ", 399) + "a", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechBlankTest, ::testing::ValuesIn(kBlankCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SpeechTest, BlankTextWithoutClientFailsBecauseTheProbeComesFirst) {
  stand_ins().remove("spd-say");
  auto result = tts_speak(" \n ", std::nullopt, 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no tts backend");
  EXPECT_EQ(probe_count(), 1u);
}

// --- Speaking -----------------------------------------------------------------------------

TEST_F(SpeechTest, FullRunForRateOneAndPersian) {
  const std::string text = "سلام، حال شما چطور است؟";
  ASSERT_TRUE(tts_speak(text, "fa-IR", 1.0f).has_value());
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u) << "the probe, and no process after it";
  EXPECT_EQ(all[0].program, "which");
  EXPECT_EQ(all[0].args, Args{"spd-say"});
  // Only the shell's own speech is cancelled, never all clients'.
  EXPECT_EQ(requests(),
            (Requests{SpeechRequest::cancel_self(), SpeechRequest::speak("0", "fa", text)}));
}

TEST_F(SpeechTest, TextsThatLookLikeOptionsOrCommandsAreSpoken) {
  Requests expected;
  for (const char* text : {"-h", "--", "--help", "-C", "CANCEL ALL", "SET all RATE 100"}) {
    ASSERT_TRUE(tts_speak(text, std::nullopt, 1.0f).has_value());
    expected.push_back(SpeechRequest::cancel_self());
    expected.push_back(SpeechRequest::speak("0", kLocaleLanguage, text));
  }
  EXPECT_EQ(requests(), expected);
}

TEST_F(SpeechTest, EachSpeakSetsItsOwnLanguageAndRate) {
  // The connection is kept: what one speak set must not carry over to the next.
  ASSERT_TRUE(tts_speak("one", "fa-IR", 2.0f).has_value());
  ASSERT_TRUE(tts_speak("two", std::nullopt, 1.0f).has_value());
  ASSERT_TRUE(tts_speak("three", "en\r\n", 0.5f).has_value());
  EXPECT_EQ(
      requests(),
      (Requests{SpeechRequest::cancel_self(), SpeechRequest::speak("100", "fa", "one"),
                SpeechRequest::cancel_self(), SpeechRequest::speak("0", kLocaleLanguage, "two"),
                SpeechRequest::cancel_self(),
                SpeechRequest::speak("-50", kLocaleLanguage, "three")}));
  EXPECT_EQ(service().connections(), 1u) << "one connection, kept";
}

TEST_F(SpeechTest, NothingIsWrittenToTheShellsStreams) {
  const auto console = dir() / "console";
  {
    speech_test::RedirectStdStreams redirect(console);
    ASSERT_TRUE(tts_speak("hello", "en", 1.0f).has_value());
    tts_stop();
  }
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u) << "two probes, nothing else";
  for (const auto& run : all) {
    EXPECT_EQ(run.stdout_target, "/dev/null");
    EXPECT_EQ(run.stderr_target, "/dev/null");
  }
  EXPECT_EQ(speech_test::read_file(console), "");
}

TEST_F(SpeechTest, ProbesOnEveryCall) {
  ASSERT_TRUE(tts_speak("one", std::nullopt, 1.0f).has_value());
  ASSERT_TRUE(tts_speak("two", std::nullopt, 1.0f).has_value());
  EXPECT_EQ(probe_count(), 2u);

  // The cache of tts_available plays no part: a client gone since is noticed at once.
  stand_ins().remove("spd-say");
  auto result = tts_speak("three", std::nullopt, 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no tts backend");
  EXPECT_EQ(probe_count(), 3u);
}

TEST_F(SpeechTest, RefusedCancelDoesNotStopTheSpeech) {
  service().set_mode(SpeechServiceStandIn::Mode::refuse_cancel);
  EXPECT_EQ(spoken("hello", std::nullopt, 1.0f),
            SpeechRequest::speak("0", kLocaleLanguage, "hello"));
}

TEST_F(SpeechTest, WithoutClientNothingRuns) {
  stand_ins().remove("spd-say");
  auto result = tts_speak("hello", "fa-IR", 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no tts backend");
  EXPECT_EQ(probe_count(), 1u);
  EXPECT_TRUE(client_runs().empty());
  EXPECT_TRUE(requests().empty());
}

// --- NUL ----------------------------------------------------------------------------------

struct NulCase {
  const char* name;
  std::string text;
  std::optional<std::string> lang;
  bool fails;
  std::optional<std::string> language;  // when the text goes ahead
  std::string spoken;
};

class SpeechNulTest : public SpeechTest, public ::testing::WithParamInterface<NulCase> {};

TEST_P(SpeechNulTest, RefusedAfterTheCancelUnlessCutAway) {
  const NulCase& c = GetParam();
  std::optional<std::string_view> lang;
  if (c.lang) lang = *c.lang;
  if (c.fails) {
    auto result = tts_speak(c.text, lang, 1.0f);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "nul byte found in provided data");
    EXPECT_EQ(requests(), Requests{SpeechRequest::cancel_self()})
        << "the cancel, and nothing after it";
  } else {
    EXPECT_EQ(spoken(c.text, lang, 1.0f), SpeechRequest::speak("0", c.language, c.spoken));
  }
}

const NulCase kNulCases[] = {
    {"InText", std::string("a\0b", 3), std::nullopt, true, {}, {}},
    {"TextIsOnlyNul", std::string(1, '\0'), std::nullopt, true, {}, {}},
    {"At400", repeat("a", 399) + std::string(1, '\0'), std::nullopt, true, {}, {}},
    // Not a plain language: left out, so nothing is refused.
    {"InPrefix", "hi", std::string("e\0n-US", 6), false, kLocaleLanguage, "hi"},
    {"Beyond400", repeat("a", 400) + std::string(1, '\0') + "b", std::nullopt, false,
     kLocaleLanguage, repeat("a", 400)},
    {"AfterTheLanguageSeparator", "hi", std::string("en-\0US", 6), false, "en", "hi"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechNulTest, ::testing::ValuesIn(kNulCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- A speech service that cannot be reached -----------------------------------------------

struct UnreachableCase {
  const char* name;
  // Where SPEECHD_ADDRESS points, inside the test's folder; "*" marks the folder.
  const char* address;
  const char* what;     // what is at that path: "nothing", "refusing", "file"
  bool daemon_started;  // whether the daemon is started because nothing answered
};

class SpeechUnreachableTest : public SpeechTest,
                              public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(SpeechUnreachableTest, SpeakFailsStopAnswersAndTheNextCallConnectsAgain) {
  const UnreachableCase& c = GetParam();
  std::string address = c.address;
  if (const auto at = address.find('*'); at != std::string::npos) {
    address.replace(at, 1, dir().string());
  }
  const std::string path = address.substr(address.find(':') + 1);
  if (std::string_view(c.what) == "refusing") webapp::testing::make_refusing_socket(path);
  if (std::string_view(c.what) == "file") speech_test::write_file(path, "");
  {
    speech_test::ScopedEnv elsewhere("SPEECHD_ADDRESS", address);
    auto result = tts_speak("hello", "en", 1.0f);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, kNoSpeechService);
    tts_stop();
  }
  const auto starts = daemon_starts();
  if (c.daemon_started) {
    ASSERT_EQ(starts.size(), 2u) << "once for the speak, once for the stop";
    EXPECT_EQ(starts[0].args,
              (Args{"--spawn", "--communication-method", "unix_socket", "--socket-path", path}));
  } else {
    EXPECT_TRUE(starts.empty());
  }
  EXPECT_TRUE(requests().empty());

  // The service is back where it belongs: the next speak reaches it.
  EXPECT_EQ(spoken("again", "en", 1.0f), SpeechRequest::speak("0", "en", "again"));
}

const UnreachableCase kUnreachableCases[] = {
    {"NoSocket", "unix_socket:*/absent.sock", "nothing", true},
    {"Refused", "unix_socket:*/refusing.sock", "refusing", true},
    {"NotASocket", "unix_socket:*/plain-file", "file", true},
    {"UnknownMethod", "carrier_pigeon:*/x", "nothing", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechUnreachableTest, ::testing::ValuesIn(kUnreachableCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- A speech service that breaks ------------------------------------------------------------

TEST_F(SpeechTest, AServiceThatWentAwayIsConnectedToAgain) {
  ASSERT_TRUE(tts_speak("one", "en", 1.0f).has_value());
  // The daemon exits or restarts: the kept connection is dead.
  service().drop_connections();
  ASSERT_TRUE(tts_speak("two", "en", 1.0f).has_value());
  service().drop_connections();
  tts_stop();
  EXPECT_EQ(requests(),
            (Requests{SpeechRequest::cancel_self(), SpeechRequest::speak("0", "en", "one"),
                      SpeechRequest::cancel_self(), SpeechRequest::speak("0", "en", "two"),
                      SpeechRequest::cancel_self()}));
  EXPECT_EQ(service().connections(), 3u);
}

struct BrokenServiceCase {
  const char* name;
  SpeechServiceStandIn::Mode mode;
};

class SpeechBrokenServiceTest : public SpeechTest,
                                public ::testing::WithParamInterface<BrokenServiceCase> {};

// Whatever the peer sends or fails to send, the shell stays up, answers, and speaks again once
// the service behaves.
TEST_P(SpeechBrokenServiceTest, SpeakFailsAndTheNextOneWorks) {
  service().set_mode(GetParam().mode);
  auto result = tts_speak("hello", "en", 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, kNoSpeechService);
  tts_stop();

  service().set_mode(SpeechServiceStandIn::Mode::answer);
  ASSERT_TRUE(tts_speak("again", "en", 1.0f).has_value());
  const auto all = requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), SpeechRequest::speak("0", "en", "again"));
}

const BrokenServiceCase kBrokenServiceCases[] = {
    {"ClosesOnTheMessage", SpeechServiceStandIn::Mode::close_on_speak},
    {"ClosesMidReply", SpeechServiceStandIn::Mode::close_mid_reply},
    {"AnswersGarbage", SpeechServiceStandIn::Mode::garbage},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechBrokenServiceTest, ::testing::ValuesIn(kBrokenServiceCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Stop ---------------------------------------------------------------------------------

TEST_F(SpeechTest, StopCancelsOnlyTheShellsOwnSpeech) {
  tts_stop();
  // Answered: the request is there as soon as the call returns.
  EXPECT_EQ(requests(), Requests{SpeechRequest::cancel_self()});
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].program, "which");
}

TEST_F(SpeechTest, StopWithoutClientOnlyProbes) {
  stand_ins().remove("spd-say");
  tts_stop();
  EXPECT_EQ(probe_count(), 1u);
  EXPECT_TRUE(client_runs().empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(SpeechTest, StopIgnoresARefusedCancel) {
  service().set_mode(SpeechServiceStandIn::Mode::refuse_cancel);
  tts_stop();
  EXPECT_EQ(requests(), Requests{SpeechRequest::cancel_self()});
}

// --- Reaping ------------------------------------------------------------------------------

TEST_F(SpeechTest, ProbesAreReapedAndNoOtherChildIsTouched) {
  // A child of the test's own that has ended: a wait for any child would take it.
  const auto true_program = speech_test::system_program("true");
  ASSERT_TRUE(true_program.has_value());
  auto bystander = webapp::spawn_process(true_program->string(), {}, {.search_path = false});
  ASSERT_TRUE(bystander.has_value());
  ASSERT_TRUE(speech_test::run_until([&] {
    for (const auto& child : speech_test::children_of_this_process()) {
      if (child.pid == *bystander) return child.state == 'Z';
    }
    return false;
  })) << "the bystander did not end";

  constexpr int kSpeaks = 50;
  for (int i = 0; i < kSpeaks; ++i) {
    ASSERT_TRUE(tts_speak("again " + std::to_string(i), "en", 1.0f).has_value());
  }
  const bool reaped = speech_test::run_until([&] {
    return speech_test::children_of_this_process().size() == 1;  // the bystander alone
  });
  EXPECT_TRUE(reaped) << speech_test::children_of_this_process().size() - 1
                      << " processes left behind";

  struct sigaction current = {};
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &current), 0);
  EXPECT_NE(current.sa_handler, SIG_IGN) << "ignoring SIGCHLD would reap everything";
  int status = -1;
  EXPECT_EQ(waitpid(*bystander, &status, WNOHANG), *bystander) << "someone waited for any child";
  EXPECT_TRUE(WIFEXITED(status));
}

// --- A child that hangs -------------------------------------------------------------------

// Shell text that blocks while `hold` exists: until the test removes it, or its folder goes.
// The test is not the shell: it may end what the shell must never end. A shell that waited
// without a bound still gets its answer some 15 s later, and fails here instead of hanging.
std::string hang_while(const std::filesystem::path& hold) {
  const auto sleep = speech_test::system_program("sleep");
  if (!sleep) throw std::runtime_error("no sleep on this system");
  return "i=0; while [ -e '" + hold.string() + "' ] && [ $i -lt 300 ]; do '" + sleep->string() +
         "' 0.05; i=$((i + 1)); done";
}

// The speech service wedges: it reads every request and answers none.
class SpeechHungServiceTest : public SpeechTest {
 protected:
  // The daemon answers again after a restart; true once `last` has reached it.
  bool restart_and_wait_for(const SpeechRequest& last) {
    service().set_mode(SpeechServiceStandIn::Mode::answer);
    service().drop_connections();
    return speech_test::run_until([&] {
      const auto all = requests();
      return !all.empty() && all.back() == last;
    });
  }
};

// How long one call may hold the main thread: the shell's bound is two seconds.
constexpr auto kCallBound = std::chrono::seconds(3);

template <typename Call>
std::chrono::steady_clock::duration time_of(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

TEST_F(SpeechHungServiceTest, CallsAnswerWithinTheBoundAndDoNotWaitTwice) {
  ASSERT_TRUE(tts_speak("zero", "en", 1.0f).has_value());
  service().set_mode(SpeechServiceStandIn::Mode::silent);
  EXPECT_LE(time_of([] { EXPECT_TRUE(tts_speak("one", "en", 1.0f).has_value()); }), kCallBound);
  // The service is known to be held up: later calls queue their request and go on at once.
  EXPECT_LE(time_of([] { tts_stop(); }), std::chrono::seconds(1));
  EXPECT_LE(time_of([] { EXPECT_TRUE(tts_speak("two", "en", 1.0f).has_value()); }),
            std::chrono::seconds(1));
  EXPECT_LE(time_of([] { EXPECT_TRUE(tts_speak("three", "de", 1.0f).has_value()); }),
            std::chrono::seconds(1));
  EXPECT_EQ(requests(),
            (Requests{SpeechRequest::cancel_self(), SpeechRequest::speak("0", "en", "zero"),
                      SpeechRequest::cancel_self()}))
      << "held up at the first cancel";

  // Once the service answers again, the waiting requests are merged: the stop and "two" were
  // replaced by "three" before they ran, and the held-up "one" is not sent again.
  EXPECT_TRUE(restart_and_wait_for(SpeechRequest::speak("0", "de", "three")));
  EXPECT_EQ(requests(),
            (Requests{SpeechRequest::cancel_self(), SpeechRequest::speak("0", "en", "zero"),
                      SpeechRequest::cancel_self(), SpeechRequest::cancel_self(),
                      SpeechRequest::speak("0", "de", "three")}));
}

TEST_F(SpeechTest, HungProbeCountsAsNotFound) {
  const auto hold = dir() / "hold";
  speech_test::write_file(hold, "");
  stand_ins().install("which", hang_while(hold) + "\nexit 0");

  EXPECT_EQ(find_tts_backend(), std::nullopt);
  auto result = tts_speak("hello", "en", 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no tts backend");
  tts_stop();
  EXPECT_EQ(probe_count(), 3u);
  EXPECT_TRUE(client_runs().empty());
  EXPECT_TRUE(requests().empty()) << "no cancel after a probe that did not answer";

  std::filesystem::remove(hold);
  EXPECT_TRUE(speech_test::run_until([] {
    return speech_test::children_of_this_process().empty();
  })) << "the hung probes were not reaped";
}

// --- The availability cache ---------------------------------------------------------------

// The cache lives as long as the process, so each scenario runs in a fresh process of its
// own (a re-executed death-test child). No other test may call tts_available.
std::string availability_scenario(bool installed_at_start) {
  TempDir dir;
  StandIns stand_ins(dir.path());
  speech_test::ScopedEnv path("PATH", stand_ins.bin().string());
  stand_ins.install_real_which();
  if (installed_at_start) stand_ins.install("spd-say");
  const bool first = tts_available();
  if (installed_at_start) {
    stand_ins.remove("spd-say");
  } else {
    stand_ins.install("spd-say");
  }
  const bool second = tts_available();
  const std::size_t probes = stand_ins.runs_of("which").size();
  const bool probe_sees_change = find_tts_backend().has_value() != installed_at_start;
  return "first=" + std::to_string(first) + " second=" + std::to_string(second) +
         " probes=" + std::to_string(probes) +
         " probe_sees_change=" + std::to_string(probe_sees_change);
}

// The first probe hangs past the bound, then `which` works again.
std::string hung_probe_scenario() {
  TempDir dir;
  StandIns stand_ins(dir.path());
  speech_test::ScopedEnv path("PATH", stand_ins.bin().string());
  stand_ins.install("spd-say");
  const auto hold = dir.path() / "hold";
  speech_test::write_file(hold, "");
  stand_ins.install("which", hang_while(hold) + "\nexit 0");
  const bool first = tts_available();
  stand_ins.install_real_which();
  const bool second = tts_available();
  const bool third = tts_available();
  const std::size_t probes = stand_ins.runs_of("which").size();
  return "first=" + std::to_string(first) + " second=" + std::to_string(second) +
         " third=" + std::to_string(third) + " probes=" + std::to_string(probes);
}

class SpeechAvailabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SpeechAvailabilityTest, ClientInstalledLaterIsNotSeen) {
  EXPECT_EXIT(
      {
        std::fputs(availability_scenario(false).c_str(), stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^first=0 second=0 probes=1 probe_sees_change=1$");
}

TEST_F(SpeechAvailabilityTest, ClientRemovedLaterIsNotSeen) {
  EXPECT_EXIT(
      {
        std::fputs(availability_scenario(true).c_str(), stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^first=1 second=1 probes=1 probe_sees_change=1$");
}

TEST_F(SpeechAvailabilityTest, HungProbeAnswersFalseAndIsNotKept) {
  EXPECT_EXIT(
      {
        std::fputs(hung_probe_scenario().c_str(), stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^first=0 second=1 third=1 probes=2$");
}

}  // namespace
}  // namespace kelvo::commands
