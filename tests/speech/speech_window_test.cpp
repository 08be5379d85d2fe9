// The speech commands in the real window while the speech service has wedged: the page's
// calls go through the real page-side API and dispatcher, and a speech service that never
// answers or a `which` that never ends must not hold the window. The stand-ins hang until the
// test lets them go.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/product_fixture.hpp"
#include "tests/speech/speech_test_support.hpp"

namespace kelvo::commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the page may wait for one command that follows a hung run: the shell's own bound is
// two seconds.
constexpr auto kAnswerBound = 3s;

class SpeechWindowTest : public kelvo::testing::ProductTest {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    if (HasFatalFailure()) return;
    speech_test::write_file(hold(), "");
  }

  fs::path hold() const { return temp_dir() / "hold"; }

  // Replaces the fixture's stand-in `name`: it records its run as the others do, then runs
  // `tail`, where "HANG" blocks until the test removes the hold file (or the test's folder).
  // A shell that waited without a bound gets its answer some 15 s later and fails the test.
  void install(const std::string& name, const std::string& tail) const {
    const auto sleep = speech_test::system_program("sleep");
    if (!sleep) throw std::runtime_error("no sleep on this system");
    const std::string log = "'" + (temp_dir() / "runs.log").string() + "'";
    const std::string hang = "i=0; while [ -e '" + hold().string() + "' ] && [ $i -lt 300 ]; do '" +
                             sleep->string() + "' 0.05; i=$((i + 1)); done";
    std::string body = tail;
    if (const auto at = body.find("HANG"); at != std::string::npos) body.replace(at, 4, hang);
    speech_test::write_file(temp_dir() / "bin" / name,
                            "#!/bin/sh\n"
                            "line='" +
                                name +
                                "'\n"
                                "for a in \"$@\"; do line=\"$line $a\"; done\n"
                                "printf '%s\\n' \"$line\" >> " +
                                log + "\n" + body + "\nexit 0\n",
                            true);
  }

  // Runs page script that must resolve within the bound; a hang fails the test.
  nlohmann::json answer_within_bound(const std::string& body) {
    const auto outcome = run_js(main_window(), body, kAnswerBound);
    EXPECT_TRUE(outcome.ok) << "not answered within the bound: " << outcome.error;
    return outcome.value;
  }

  std::size_t count_runs(const std::string& line) const {
    const auto runs = program_runs();
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), line));
  }

  // Lets the hung stand-ins end; true once none of them, nor any zombie, is left.
  bool release_and_wait_for_reaping() {
    fs::remove(hold());
    return run_until(
        [] {
          const auto children = speech_test::children_of_this_process();
          return std::none_of(children.begin(), children.end(), [](const speech_test::Child& c) {
            return c.state == 'Z' || c.name == "spd-say" || c.name == "which";
          });
        },
        20s, "the hung stand-ins reaped");
  }
};

TEST_F(SpeechWindowTest, HungSpeechServiceHoldsNoCommandPastTheBound) {
  using webapp::testing::SpeechRequest;
  using Mode = webapp::testing::SpeechServiceStandIn::Mode;
  speech_service().set_mode(Mode::silent);

  // The next command is sent right after the speak, as a click would queue it.
  const auto first = answer_within_bound(R"(
      const api = window.__KELVO__;
      const speak = api.invoke('tts_speak', {text: 'hello', lang: 'en-GB'});
      const name = api.app.getName();
      return [await speak, await name];)");
  EXPECT_EQ(first, nlohmann::json::parse(R"([null, "Kelvo-wellbeing"])"));

  const auto stop = answer_within_bound("return await window.__KELVO__.invoke('tts_stop', {});");
  EXPECT_TRUE(stop.is_null());
  const auto again = answer_within_bound(
      "return await window.__KELVO__.invoke('tts_speak', {text: 'again', lang: 'en'});");
  EXPECT_TRUE(again.is_null());
  EXPECT_EQ(count_runs("which spd-say"), 3u);

  // The daemon comes back: the last request waiting is spoken, and nothing before it.
  speech_service().set_mode(Mode::answer);
  speech_service().drop_connections();
  EXPECT_TRUE(run_until(
      [&] {
        const auto requests = speech_requests();
        return !requests.empty() && requests.back() == SpeechRequest::speak("0", "en", "again");
      },
      20s, "the last text spoken"));
  const auto requests = speech_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), SpeechRequest::speak("0", "en", "hello")),
            0);
}

TEST_F(SpeechWindowTest, HungProbeAnswersUnavailableAndIsAskedAgain) {
  install("which", "HANG");
  const std::string available = "return await window.__KELVO__.invoke('tts_available', {});";
  EXPECT_EQ(answer_within_bound(available), nlohmann::json(false));

  // `which` answers again: the unanswered probe was not kept.
  install("which", "");
  EXPECT_EQ(answer_within_bound(available), nlohmann::json(true));
  EXPECT_EQ(answer_within_bound(available), nlohmann::json(true));
  EXPECT_EQ(count_runs("which spd-say"), 2u) << "probed again once, then kept";
  EXPECT_TRUE(release_and_wait_for_reaping());
}

}  // namespace
}  // namespace kelvo::commands
