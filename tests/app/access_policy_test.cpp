// Which pages may call the commands: every command from every kind of page, in the real
// window, through the real page-side API.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "app/access_policy_tables.hpp"
#include "app/configuration.hpp"
#include "tests/app/product_fixture.hpp"

namespace kelvo::testing {
namespace {

struct PageCase {
  const char* name;
  const char* url;  // empty: the built-in page the setup step loaded
  bool allowed;
  friend void PrintTo(const PageCase& row, std::ostream* out) { *out << row.name; }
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
  EXPECT_EQ(eval_js(w, listen), "Command event.listen not allowed by ACL");
  show_page(w, "https://kelvo.app/");
  EXPECT_EQ(eval_js(w, listen), "Command event.listen not allowed by ACL");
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

// A dev-server build: the real configuration made for a development server's page. That
// exact origin calls everything the panel may; the same host on another port, another host
// of the machine and the other scheme stay refused, as everything else does.
class DevServerPolicyTest : public ProductTest {
 protected:
  void adjust_configuration(webapp::AppConfig& config) override {
    auto dev = app::make_configuration("app.kelvo.app", "kelvo.app", "http://127.0.0.1:5173/");
    ASSERT_TRUE(dev.has_value()) << dev.error().message;
    config.access_policy = dev->access_policy;
    config.developer = dev->developer;
  }
};

TEST_F(DevServerPolicyTest, OnlyTheDevServersOriginIsAdded) {
  webapp::Window* w = main_window();
  const std::string app_info =
      "try { return [await __KELVO__.app.getName(), await __KELVO__.app.getIdentifier(),"
      " typeof await __KELVO__.event.listen('kelvo://update-progress', () => {})]; }"
      " catch (e) { return e; }";
  show_page(w, "http://127.0.0.1:5173/src/index.html?hmr=1");
  EXPECT_EQ(eval_js(w, app_info), nlohmann::json::parse(
                                      R"(["Kelvo-wellbeing", "io.kelvo.desktop.wellbeing",
                                          "function"])"));
  for (const auto& [command, args] : calls()) {
    EXPECT_NE(invoke(w, command, args),
              (nlohmann::json{{"error", "Command " + command + " not allowed by ACL"}}))
        << command;
  }
  EXPECT_TRUE(fs::exists(scratch_dir() / "setup.deb"));

  for (const char* other : {"http://127.0.0.1:5174/", "http://localhost:5173/",
                            "https://127.0.0.1:5173/", "http://127.0.0.1/"}) {
    show_page(w, other);
    EXPECT_EQ(eval_js(w, "try { await __KELVO__.app.getName(); } catch (e) { return e; }"),
              "Command app.getName not allowed by ACL")
        << other;
    EXPECT_EQ(invoke(w, "tts_available"),
              (nlohmann::json{{"error", "Command tts_available not allowed by ACL"}}))
        << other;
  }
  // The product's own origins keep their grants.
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  EXPECT_EQ(invoke(w, "tts_available"), (nlohmann::json{{"ok", true}}));
}

// The default build refuses the layer's own calls too, named as the page made them.
TEST_F(ProductTest, ADevServerPageIsRefusedTheLayersCallsByTheirApiNames) {
  webapp::Window* w = main_window();
  show_page(w, "http://127.0.0.1:5173/");
  EXPECT_EQ(eval_js(w,
                    "const out = [];"
                    "for (const f of [() => __KELVO__.app.getName(),"
                    "                 () => __KELVO__.app.getVersion(),"
                    "                 () => __KELVO__.app.getIdentifier(),"
                    "                 () => __KELVO__.event.listen('x', () => {})]) {"
                    "  try { await f(); out.push('answered'); } catch (e) { out.push(e); }"
                    "}"
                    "return out;"),
            nlohmann::json::parse(R"(["Command app.getName not allowed by ACL",
                                      "Command app.getVersion not allowed by ACL",
                                      "Command app.getIdentifier not allowed by ACL",
                                      "Command event.listen not allowed by ACL"])"));
}

// A lone surrogate does not end a name: the whole name, the surrogate read as U+FFFD, reaches
// the check, names no command and is refused; no command of the name before it runs.
struct LoneSurrogateNameCase {
  const char* page_name;  // JavaScript string source
  const char* args;
  const char* refused_name;  // the name in the refusal, UTF-8
};

void PrintTo(const LoneSurrogateNameCase& c, std::ostream* os) { *os << c.page_name; }

class LoneSurrogateNameTest : public ProductTest,
                              public ::testing::WithParamInterface<LoneSurrogateNameCase> {};

TEST_P(LoneSurrogateNameTest, IsRefusedWhole) {
  const LoneSurrogateNameCase& c = GetParam();
  webapp::Window* w = main_window();
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  const auto answer =
      eval_js(w, std::string("try { return {ok: await __KELVO__.invoke('") + c.page_name + "', " +
                     c.args + ")}; } catch (e) { return {error: e}; }");
  EXPECT_EQ(answer, (nlohmann::json{{"error", std::string("Command ") + c.refused_name +
                                                  " not allowed by ACL"}}));
  EXPECT_TRUE(program_runs().empty()) << "a process started";
  EXPECT_FALSE(fs::exists(scratch_dir())) << "the scratch directory was written";
}

INSTANTIATE_TEST_SUITE_P(
    Names, LoneSurrogateNameTest,
    ::testing::Values(
        LoneSurrogateNameCase{"tts_speak\\udc00junk", "{text: 'x'}", "tts_speak\xEF\xBF\xBDjunk"},
        LoneSurrogateNameCase{"tts_stop\\ud800", "{}", "tts_stop\xEF\xBF\xBD"},
        LoneSurrogateNameCase{"tts_available\\udfff\\u00e9", "{}",
                              "tts_available\xEF\xBF\xBD\xC3\xA9"},
        LoneSurrogateNameCase{"kelvo_update_begin\\ud83d", "{filename: 'a.deb', total: 1}",
                              "kelvo_update_begin\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<LoneSurrogateNameCase>& param_info) {
      return "Case" + std::to_string(param_info.index);
    });

// The resident memory of this process, the UI process, in bytes.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmRSS in /proc/self/status";
  return 0;
}

// Made-up names are refused, and refusing them keeps nothing of them: a second batch of huge
// names leaves the process no bigger than the first did. (The first batch may grow it, as the
// allocator keeps freed blocks for later use.)
TEST_F(ProductTest, RefusedMadeUpNamesLeaveNoMemoryBehind) {
  webapp::Window* w = main_window();
  show_page(w, "https://app.kelvo.app/app/wellbeing?standalone=1");
  const std::string batch = R"(
    const base = 'x'.repeat(8 << 20);
    for (let i = 0; i < 60; ++i) {
      const name = base + BATCH + '_' + i;
      try {
        await __KELVO__.invoke(name, {});
        return 'allowed';
      } catch (e) {
        if (e !== 'Command ' + name + ' not allowed by ACL') return 'answer: ' + e.slice(-40);
      }
    }
    return 'refused';)";
  auto run_batch = [&](const char* id) {
    std::string script = batch;
    script.replace(script.find("BATCH"), 5, std::string("'") + id + "'");
    // Half a gigabyte crosses the channel each way: a generous wait, for a busy machine.
    const auto outcome = run_js(w, script, std::chrono::seconds(120));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.value, "refused");
  };
  run_batch("first");
  const std::size_t after_first = resident_bytes();
  run_batch("second");
  const std::size_t after_second = resident_bytes();
  RecordProperty("resident_mib_after_first_batch", std::to_string(after_first >> 20));
  RecordProperty("resident_mib_after_second_batch", std::to_string(after_second >> 20));
  const auto grown = static_cast<double>(after_second) - static_cast<double>(after_first);
  EXPECT_LT(grown, 64.0 * 1024 * 1024)
      << "after the first batch " << after_first / (1 << 20) << " MiB, after the second "
      << after_second / (1 << 20) << " MiB";
  EXPECT_TRUE(program_runs().empty());
}

}  // namespace
}  // namespace kelvo::testing
