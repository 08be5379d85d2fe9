// Which pages may call the commands: every command from every kind of page, in the real
// window, through the real page-side API.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/access_policy_tables.hpp"
#include "tests/app/product_fixture.hpp"

namespace kelvo::testing {
namespace {

struct PageCase {
  const char* name;
  const char* url;  // empty: the built-in page the setup step loaded
  bool allowed;
};

// A call per command whose answer shows whether the body ran: allowed calls reach the body
// (which may still fail on its own terms), refused calls get the refusal and nothing else.
const std::vector<std::pair<std::string, std::string>>& calls() {
  static const std::vector<std::pair<std::string, std::string>> c{
      {"tts_available", "{}"},
      {"tts_speak", "{text: 'hello', lang: 'en-GB', rate: 1}"},
      {"tts_stop", "{}"},
      {"kelvo_update_begin", "{filename: 'setup.deb', total: 3}"},
      {"kelvo_update_chunk", "{data: 'AAAA'}"},
      {"kelvo_update_install", "{}"},
  };
  return c;
}

class AccessPolicyTest : public ProductTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(AccessPolicyTest, EveryCommandFollowsThePolicy) {
  const PageCase& page = GetParam();
  webapp::Window* w = main_window();
  if (*page.url) show_page(w, page.url);
  for (const auto& [command, args] : calls()) {
    const auto answer = invoke(w, command, args);
    const nlohmann::json refusal = {{"error", "Command " + command + " not allowed by ACL"}};
    if (page.allowed) {
      EXPECT_NE(answer, refusal) << command << " from " << page.name;
    } else {
      EXPECT_EQ(answer, refusal) << command << " from " << page.name;
    }
  }
  if (!page.allowed) {
    EXPECT_TRUE(program_runs().empty()) << "a refused page started a process";
    EXPECT_FALSE(fs::exists(scratch_dir())) << "a refused page wrote the scratch directory";
  } else {
    EXPECT_FALSE(program_runs().empty());
    EXPECT_TRUE(fs::exists(scratch_dir() / "setup.deb"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, AccessPolicyTest,
    ::testing::Values(
        PageCase{"default_panel", "https://app.kelvo.app/app/wellbeing?standalone=1", true},
        PageCase{"deep_subdomain", "https://a.b.kelvo.app/some/where?q=1#f", true},
        PageCase{"built_in_page", "", true}, PageCase{"bare_domain", "https://kelvo.app/", false},
        PageCase{"plain_http", "http://app.kelvo.app/app/wellbeing?standalone=1", false},
        PageCase{"port_8443", "https://app.kelvo.app:8443/app/wellbeing", false},
        PageCase{"other_host", "https://evil.example/", false},
        PageCase{"suffix_without_dot", "https://evilkelvo.app/", false},
        PageCase{"dev_server", "http://127.0.0.1:5173/app/wellbeing?standalone=1", false},
        PageCase{"localhost_dev_server", "http://localhost:5173/", false}),
    [](const ::testing::TestParamInfo<PageCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(ProductTest, AWindowWithAnotherLabelIsRefusedWhateverItsPage) {
  webapp::Window* other =
      open_html("other", "<!doctype html>", "https://app.kelvo.app/app/wellbeing");
  ASSERT_NE(other, nullptr);
  for (const auto& [command, args] : calls()) {
    EXPECT_EQ(invoke(other, command, args),
              (nlohmann::json{{"error", "Command " + command + " not allowed by ACL"}}));
  }
  EXPECT_TRUE(program_runs().empty());
}

TEST_F(ProductTest, NavigatingAwayRefusesAndComingBackAllowsAgain) {
  webapp::Window* w = main_window();
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  EXPECT_EQ(invoke(w, "tts_available"), (nlohmann::json{{"ok", true}}));
  show_page(w, "https://foreign.example/");
  EXPECT_EQ(invoke(w, "tts_available"),
            (nlohmann::json{{"error", "Command tts_available not allowed by ACL"}}));
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  EXPECT_EQ(invoke(w, "tts_available"), (nlohmann::json{{"ok", true}}));
}

TEST_F(ProductTest, EventListeningFollowsTheSameRules) {
  webapp::Window* w = main_window();
  const std::string listen =
      "try { await __KELVO__.event.listen('kelvo://update-progress', () => {}); return 'ok'; }"
      " catch (e) { return e; }";
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  EXPECT_EQ(eval_js(w, listen), "ok");
  show_page(w, "https://deep.sub.kelvo.app/");
  EXPECT_EQ(eval_js(w, listen), "ok");
  show_page(w, "http://app.kelvo.app/");
  EXPECT_EQ(eval_js(w, listen), "Command webapp:event|listen not allowed by ACL");
  show_page(w, "https://kelvo.app/");
  EXPECT_EQ(eval_js(w, listen), "Command webapp:event|listen not allowed by ACL");
}

TEST_F(ProductTest, AppInformationIsAnsweredToThePanel) {
  webapp::Window* w = main_window();
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  EXPECT_EQ(eval_js(w,
                    "return [await __KELVO__.app.getName(), await __KELVO__.app.getVersion(),"
                    " await __KELVO__.app.getIdentifier()];"),
            nlohmann::json::parse(R"(["Kelvo-wellbeing", "1.0.0", "io.kelvo.desktop.wellbeing"])"));
}

// Names that are not exactly a command have no grant: the page hears the refusal and no
// decoding or process happens, whatever the payload.
TEST_F(ProductTest, NearMissNamesAreRefusedBeforeAnythingRuns) {
  webapp::Window* w = main_window();
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  for (const std::string name :
       {"TTS_STOP", "tts_stop ", "tts_sto", "", "kelvo_update_begin\\u0000"}) {
    const auto answer = eval_js(w, "try { await __KELVO__.invoke('" + name +
                                       "', new Uint8Array([1])); } catch (e) { return e; }");
    EXPECT_TRUE(answer.is_string() && answer.get<std::string>().ends_with(" not allowed by ACL"))
        << name << ": " << answer;
  }
  EXPECT_TRUE(program_runs().empty());
}

}  // namespace
}  // namespace kelvo::testing
