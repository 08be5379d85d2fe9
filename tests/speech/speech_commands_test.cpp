// The speech commands against stand-in `which` and `spd-say` programs that record every run:
// the argument vector, and where standard output and standard error pointed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
#include "webapp/base/child_process.hpp"
#include "webapp/base/system_error.hpp"

namespace kelvo::commands {
namespace {

using speech_test::ProgramRun;
using speech_test::StandIns;
using speech_test::TempDir;
using ::testing::ElementsAre;
using Args = std::vector<std::string>;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Every case table's rows print as their name, not as a dump of bytes.
template <typename Case>
requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// PATH holds only the stand-ins' folder, so the real spd-say of this machine never runs.
class SpeechTest : public ::testing::Test {
 protected:
  SpeechTest() : m_stand_ins(m_dir.path()), m_path("PATH", m_stand_ins.bin().string()) {
    m_stand_ins.install_real_which();
    m_stand_ins.install("spd-say");
  }

  const StandIns& stand_ins() const { return m_stand_ins; }
  std::vector<ProgramRun> runs() const { return m_stand_ins.runs(); }
  std::vector<ProgramRun> client_runs() const { return m_stand_ins.runs_of("spd-say"); }
  std::size_t probe_count() const { return m_stand_ins.runs_of("which").size(); }
  const std::filesystem::path& dir() const { return m_dir.path(); }

  // The speaking process is not waited for: give it time to write its record.
  ::testing::AssertionResult wait_for_client_runs(std::size_t count) const {
    if (speech_test::run_until([&] { return client_runs().size() >= count; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "saw " << client_runs().size() << " spd-say runs, waited for " << count;
  }

  // Speaks and answers the speaking run's arguments (cancel run and probe checked on the way).
  Args spoken_args(std::string_view text, std::optional<std::string_view> lang, float rate) {
    auto result = tts_speak(text, lang, rate);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    EXPECT_TRUE(wait_for_client_runs(2));
    const auto runs = client_runs();
    if (runs.size() != 2) return {"<" + std::to_string(runs.size()) + " spd-say runs>"};
    EXPECT_EQ(runs[0].args, Args{"-C"});
    return runs[1].args;
  }

  // Just the text that reached the client, after "--".
  std::string spoken_text(std::string_view text) {
    const Args args = spoken_args(text, std::nullopt, 1.0f);
    if (args.size() != 4 || args[2] != "--") return "<unexpected arguments>";
    return args[3];
  }

 private:
  TempDir m_dir;
  StandIns m_stand_ins;
  speech_test::ScopedEnv m_path;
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

TEST_P(SpeechRateTest, BecomesTheArgumentAfterR) {
  const RateCase& c = GetParam();
  EXPECT_EQ(rate_text(c.rate), c.argument);
  const Args args = spoken_args("hello", std::nullopt, c.rate);
  EXPECT_THAT(args, ElementsAre("-r", c.argument, "--", "hello"));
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
  Args expected;  // everything between the rate and "--"
};

class SpeechLanguageTest : public SpeechTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(SpeechLanguageTest, PassesAPlainPrefixAfterL) {
  const LanguageCase& c = GetParam();
  if (c.lang && !c.expected.empty()) {
    ASSERT_EQ(c.expected.size(), 2u);
    EXPECT_EQ(language_prefix(*c.lang), c.expected[1]);
  }
  Args expected{"-r", "0"};
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  expected.insert(expected.end(), {"--", "hello"});
  EXPECT_EQ(spoken_args("hello", c.lang, 1.0f), expected);
}

const LanguageCase kLanguageCases[] = {
    {"Hyphen", "fa-IR", {"-l", "fa"}},
    {"Underscore", "en_US", {"-l", "en"}},
    {"Bare", "de", {"-l", "de"}},
    {"Empty", "", {"-l", ""}},
    {"Absent", std::nullopt, {}},
    {"StartsWithSeparator", "-IR", {"-l", ""}},
    {"FirstSeparatorWins", "zh_Hant-TW", {"-l", "zh"}},
    {"CaseKept", "EN-us", {"-l", "EN"}},
    {"Digits", "419", {"-l", "419"}},
    {"LettersAndDigits", "x1y2-Z", {"-l", "x1y2"}},
    {"LooksLikeAnOption", "--help", {"-l", ""}},
    // What follows the separator never reaches the client, whatever it holds.
    {"LineBreaksAfterTheSeparator", "en-\r\nSET all RATE 100", {"-l", "en"}},
    // Anything but ASCII letters and digits in the prefix: no "-l" at all, the text still goes.
    {"ProtocolCommands", "en\r\nSET all RATE 100\r\nPAUSE all", {}},
    {"LineFeed", "en\n", {}},
    {"CarriageReturn", "en\r", {}},
    {"Space", "e n", {}},
    {"Tab", "en\t", {}},
    {"Semicolon", "x y;z", {}},
    {"Dot", "en.UTF-8", {}},
    {"NonAscii", "فا-IR", {}},
    {"FullwidthLatin", "ｅｎ", {}},
    {"Delete", "en\x7f", {}},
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
    // Line breaks and a lone dot stay text: the client escapes them for the server.
    {"ProtocolLinesStay", "\r\n.\r\nSET all RATE 100\r\n", "\r\n.\r\nSET all RATE 100\r\n"},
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
    EXPECT_TRUE(client_runs().empty()) << "no cancel run and no speaking run";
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
  ASSERT_TRUE(wait_for_client_runs(2));
  const auto all = runs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].program, "which");
  EXPECT_EQ(all[0].args, Args{"spd-say"});
  EXPECT_EQ(all[1].program, "spd-say");
  EXPECT_EQ(all[1].args, Args{"-C"});
  EXPECT_EQ(all[2].program, "spd-say");
  EXPECT_EQ(all[2].args, (Args{"-r", "0", "-l", "fa", "--", text}));
}

TEST_F(SpeechTest, TextsThatLookLikeOptionsAreSpoken) {
  for (const char* text : {"-h", "--", "--help", "-C"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(spoken_args(text, std::nullopt, 1.0f), ElementsAre("-r", "0", "--", text));
    std::filesystem::remove(stand_ins().log());
  }
}

TEST_F(SpeechTest, StreamsOfEachRun) {
  const auto console = dir() / "console";
  {
    speech_test::RedirectStdStreams redirect(console);
    ASSERT_TRUE(tts_speak("hello", "en", 1.0f).has_value());
  }
  ASSERT_TRUE(wait_for_client_runs(2));
  const auto all = runs();
  ASSERT_EQ(all.size(), 3u);
  // The probe and the speaking process are silenced; the cancel run keeps the shell's own.
  EXPECT_EQ(all[0].stdout_target, "/dev/null");
  EXPECT_EQ(all[0].stderr_target, "/dev/null");
  EXPECT_EQ(all[1].stdout_target, console.string());
  EXPECT_EQ(all[1].stderr_target, console.string());
  EXPECT_EQ(all[2].stdout_target, "/dev/null");
  EXPECT_EQ(all[2].stderr_target, "/dev/null");
}

TEST_F(SpeechTest, ProbesOnEveryCall) {
  ASSERT_TRUE(tts_speak("one", std::nullopt, 1.0f).has_value());
  ASSERT_TRUE(wait_for_client_runs(2));
  ASSERT_TRUE(tts_speak("two", std::nullopt, 1.0f).has_value());
  ASSERT_TRUE(wait_for_client_runs(4));
  EXPECT_EQ(probe_count(), 2u);

  // The cache of tts_available plays no part: a client gone since is noticed at once.
  stand_ins().remove("spd-say");
  auto result = tts_speak("three", std::nullopt, 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no tts backend");
  EXPECT_EQ(probe_count(), 3u);
}

TEST_F(SpeechTest, FailedCancelRunDoesNotStopTheSpeech) {
  stand_ins().install("spd-say", "[ \"$1\" = -C ] && kill -9 $$\nexit 0");
  EXPECT_EQ(spoken_args("hello", std::nullopt, 1.0f), (Args{"-r", "0", "--", "hello"}));
}

TEST_F(SpeechTest, WithoutClientNothingRuns) {
  stand_ins().remove("spd-say");
  auto result = tts_speak("hello", "fa-IR", 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no tts backend");
  EXPECT_EQ(probe_count(), 1u);
  EXPECT_TRUE(client_runs().empty());
}

// --- NUL ----------------------------------------------------------------------------------

struct NulCase {
  const char* name;
  std::string text;
  std::optional<std::string> lang;
  bool fails;
  Args spoken;  // the speaking run's arguments when it goes ahead
};

class SpeechNulTest : public SpeechTest, public ::testing::WithParamInterface<NulCase> {};

TEST_P(SpeechNulTest, RefusedAfterTheCancelRunUnlessCutAway) {
  const NulCase& c = GetParam();
  std::optional<std::string_view> lang;
  if (c.lang) lang = *c.lang;
  if (c.fails) {
    auto result = tts_speak(c.text, lang, 1.0f);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "nul byte found in provided data");
    const auto runs = client_runs();
    ASSERT_EQ(runs.size(), 1u) << "the cancel run, and nothing after it";
    EXPECT_EQ(runs[0].args, Args{"-C"});
  } else {
    EXPECT_EQ(spoken_args(c.text, lang, 1.0f), c.spoken);
  }
}

const NulCase kNulCases[] = {
    {"InText", std::string("a\0b", 3), std::nullopt, true, {}},
    {"TextIsOnlyNul", std::string(1, '\0'), std::nullopt, true, {}},
    {"At400", repeat("a", 399) + std::string(1, '\0'), std::nullopt, true, {}},
    // Not a plain language: left out, so nothing is refused.
    {"InPrefix", "hi", std::string("e\0n-US", 6), false, {"-r", "0", "--", "hi"}},
    {"Beyond400",
     repeat("a", 400) + std::string(1, '\0') + "b",
     std::nullopt,
     false,
     {"-r", "0", "--", repeat("a", 400)}},
    {"AfterTheLanguageSeparator",
     "hi",
     std::string("en-\0US", 6),
     false,
     {"-r", "0", "-l", "en", "--", "hi"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechNulTest, ::testing::ValuesIn(kNulCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- A client that cannot be started ------------------------------------------------------

struct StartFailureCase {
  const char* name;
  std::optional<std::string> client_file;  // nullopt: no spd-say at all
  bool executable;
  int errnum;
};

class SpeechStartFailureTest : public SpeechTest,
                               public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(SpeechStartFailureTest, AnswersTheSystemErrorText) {
  const StartFailureCase& c = GetParam();
  // `which` says yes, but the client vanished or broke after the probe.
  stand_ins().install("which", "exit 0");
  stand_ins().remove("spd-say");
  if (c.client_file)
    speech_test::write_file(stand_ins().bin() / "spd-say", *c.client_file, c.executable);

  auto result = tts_speak("hello", "en", 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, webapp::system_error_text(c.errnum));
  EXPECT_EQ(probe_count(), 1u);
}

const StartFailureCase kStartFailureCases[] = {
    {"Missing", std::nullopt, false, ENOENT},
    {"NotExecutable", "#!/bin/sh\n", false, EACCES},
    // No interpreter line: the kernel refuses it, and no shell is tried instead.
    {"NotAProgram", "echo spoken by a shell\n", true, ENOEXEC},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechStartFailureTest, ::testing::ValuesIn(kStartFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Stop ---------------------------------------------------------------------------------

TEST_F(SpeechTest, StopRunsTheCancelWithInheritedStreams) {
  const auto console = dir() / "console";
  {
    speech_test::RedirectStdStreams redirect(console);
    tts_stop();
  }
  // Waited for: its record is there as soon as the call returns.
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].program, "which");
  EXPECT_EQ(all[1].program, "spd-say");
  EXPECT_EQ(all[1].args, Args{"-C"});
  EXPECT_EQ(all[1].stdout_target, console.string());
}

TEST_F(SpeechTest, StopWithoutClientOnlyProbes) {
  stand_ins().remove("spd-say");
  tts_stop();
  EXPECT_EQ(probe_count(), 1u);
  EXPECT_TRUE(client_runs().empty());
}

TEST_F(SpeechTest, StopIgnoresAFailingCancelRun) {
  stand_ins().install("spd-say", "exit 3");
  tts_stop();
  EXPECT_EQ(client_runs().size(), 1u);
}

// --- Reaping ------------------------------------------------------------------------------

TEST_F(SpeechTest, SpeakingProcessesAreReapedAndNoOtherChildIsTouched) {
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
                      << " speaking processes left behind";

  struct sigaction current {};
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

// The speech service has wedged: every `spd-say -C` hangs until the test lets it go.
class SpeechHungCancelTest : public SpeechTest {
 protected:
  void SetUp() override {
    speech_test::write_file(hold(), "");
    stand_ins().install("spd-say", "if [ \"$1\" = -C ]; then " + hang_while(hold()) + "; fi");
  }
  std::filesystem::path hold() const { return dir() / "hold"; }

  // Lets every hung run end; true once the shell's main context has reaped every child.
  bool release_and_wait_for_reaping() {
    std::filesystem::remove(hold());
    return speech_test::run_until([] { return speech_test::children_of_this_process().empty(); });
  }
};

TEST_F(SpeechHungCancelTest, SpeakGoesAheadAndTheCancelRunIsLeftToEnd) {
  ASSERT_TRUE(tts_speak("hello", "en", 1.0f).has_value());
  ASSERT_TRUE(wait_for_client_runs(2));
  const auto runs = client_runs();
  EXPECT_EQ(runs[0].args, Args{"-C"});
  EXPECT_EQ(runs[1].args, (Args{"-r", "0", "-l", "en", "--", "hello"}));

  // Not killed: the cancel run is still there, asleep.
  const auto children = speech_test::children_of_this_process();
  EXPECT_TRUE(std::any_of(children.begin(), children.end(), [](const speech_test::Child& c) {
    return c.state != 'Z';
  })) << "the hung cancel run was ended by the shell";

  tts_stop();
  ASSERT_EQ(client_runs().size(), 3u);
  EXPECT_EQ(client_runs()[2].args, Args{"-C"});

  EXPECT_TRUE(release_and_wait_for_reaping())
      << speech_test::children_of_this_process().size() << " children left behind";
}

TEST_F(SpeechHungCancelTest, EachSpeakStillSpeaksInOrder) {
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_TRUE(tts_speak(text, std::nullopt, 1.0f).has_value());
  }
  ASSERT_TRUE(wait_for_client_runs(6));
  Args spoken;
  for (const auto& run : client_runs()) {
    if (run.args != Args{"-C"}) spoken.push_back(run.args.back());
  }
  EXPECT_THAT(spoken, ElementsAre("one", "two", "three"));
  EXPECT_TRUE(release_and_wait_for_reaping());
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
  EXPECT_TRUE(client_runs().empty()) << "no cancel run after a probe that did not answer";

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
