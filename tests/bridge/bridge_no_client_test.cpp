// The bridge where speech-dispatcher's client is not installed: `which` finds no `spd-say`,
// so the page gets no pong and the panel keeps its own speech. A program of its own, since
// the availability answer is kept for the whole process.

#include <gtest/gtest.h>

#include "tests/bridge/bridge_fixture.hpp"

namespace kelvo::testing {
namespace {

class NoClientTest : public BridgeTest {
 protected:
  bool client_installed() const override { return false; }
};

TEST_F(NoClientTest, NoPongAndNoCommandsForTheRestOfThePage) {
  show_panel();
  post("{type: 'kelvo.tts.ping'}");
  // The bridge's probe went out before this call, so it has been answered by now.
  EXPECT_EQ(page("return await window.__KELVO__.invoke('tts_available', {});"), false);
  EXPECT_EQ(page("await t.sleep(300); return t.pongs.length;"), 0);

  // The page's probe answered false: speak and stop make no command call at all (each
  // would run `which` again).
  post("{type: 'kelvo.tts.speak', text: 'hello'}");
  post("{type: 'kelvo.tts.stop'}");
  settle();
  EXPECT_EQ(probe_runs(), 0u);

  // Installing the client now changes nothing for this page, nor for the next one: the
  // answer is kept for the process.
  programs().install("spd-say");
  post("{type: 'kelvo.tts.ping'}");
  settle();
  show_panel();
  post("{type: 'kelvo.tts.ping'}");
  settle();
  post("{type: 'kelvo.tts.speak', text: 'hello'}");
  settle();
  EXPECT_EQ(page("await t.sleep(300); return t.pongs.length;"), 0);
  EXPECT_EQ(probe_runs(), 0u);
  EXPECT_TRUE(speech_requests().empty());
  EXPECT_EQ(page("return [t.consoleCalls, t.errors, t.rejections];"),
            nlohmann::json::parse("[[], [], []]"));
}

}  // namespace
}  // namespace kelvo::testing

int main(int argc, char** argv) { return kelvo::testing::run_bridge_tests(argc, argv); }
