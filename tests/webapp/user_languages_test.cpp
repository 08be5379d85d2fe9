// The user's languages as a page and its server see them: the locale variables the
// application starts with, against the Accept-Language header a loopback server receives
// and navigator.languages in the page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/shell/http_recorder.hpp"
#include "tests/support/webview_test.hpp"

namespace webapp::testing {
namespace {

using kelvo::shell_test::HttpRecorder;
using kelvo::shell_test::HttpRequest;
using kelvo::shell_test::HttpResponse;

struct LanguagesCase {
  const char* label;
  // LC_ALL, LC_MESSAGES, LANGUAGE, LANG; nullopt leaves the variable unset.
  std::optional<std::string> lc_all, lc_messages, language, lang;
  std::string accept_language;
  // WebKit shows pages only the most wanted language (navigator.languages has one entry);
  // the whole list goes to servers.
  std::string page_language;
  friend void PrintTo(const LanguagesCase& row, std::ostream* out) { *out << row.label; }
};

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    g_setenv(name, value->c_str(), TRUE);
  } else {
    g_unsetenv(name);
  }
}

class UserLanguages : public WebViewTest, public ::testing::WithParamInterface<LanguagesCase> {};

TEST_P(UserLanguages, ReachTheServerAndThePage) {
  const LanguagesCase& row = GetParam();
  // Read when the application's web context is made, so set before it starts.
  set_or_unset("LC_ALL", row.lc_all);
  set_or_unset("LC_MESSAGES", row.lc_messages);
  set_or_unset("LANGUAGE", row.language);
  set_or_unset("LANG", row.lang);
  HttpRecorder server([](const HttpRequest&) {
    HttpResponse response;
    response.body = "<!doctype html><title>languages</title>";
    return response;
  });
  AppConfig config;
  config.asset_scheme = "webapptest";
  start_app(std::move(config));
  Window* w = open_window("main", PageSource::url(server.origin() + "/page"));
  ASSERT_NE(w, nullptr);

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("accept-language"), row.accept_language);
  const auto page = eval_js(w,
                            "return {languages: navigator.languages, language: navigator.language,"
                            " intl: new Intl.NumberFormat().resolvedOptions().locale};");
  EXPECT_EQ(page["languages"], nlohmann::json::array({row.page_language}));
  EXPECT_EQ(page["language"], row.page_language);
  EXPECT_EQ(page["intl"], row.page_language);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserLanguages,
    ::testing::Values(
        LanguagesCase{"RegionThenBase", {}, {}, {}, "fa_IR.UTF-8", "fa-IR,fa;q=0.90", "fa-IR"},
        LanguagesCase{"LanguageList", {}, {}, "de:fr", "en_US.UTF-8", "de,fr;q=0.90", "de"},
        LanguagesCase{"LanguageUnderCUtf8",
                      {},
                      {},
                      "pt_BR:de",
                      "C.UTF-8",
                      "pt-BR,pt;q=0.90,de;q=0.80",
                      "pt-BR"},
        LanguagesCase{"CUtf8", {}, {}, {}, "C.UTF-8", "en-US", "en-US"},
        LanguagesCase{"Posix", {}, {}, {}, "POSIX", "en-US", "en-US"},
        LanguagesCase{"NothingSet", {}, {}, {}, {}, "en-US", "en-US"},
        LanguagesCase{"LcAllWins",
                      "sv_SE.UTF-8",
                      "nl_NL.UTF-8",
                      {},
                      "it_IT.UTF-8",
                      "sv-SE,sv;q=0.90",
                      "sv-SE"},
        LanguagesCase{"LcMessagesBeforeLang",
                      {},
                      "nl_NL.UTF-8",
                      {},
                      "it_IT.UTF-8",
                      "nl-NL,nl;q=0.90",
                      "nl-NL"},
        LanguagesCase{"EmptyLang", {}, {}, {}, "", "en-US", "en-US"},
        LanguagesCase{"MalformedLang", {}, {}, {}, "de_DE.UTF-8\r\nX-Evil: 1", "en-US", "en-US"},
        LanguagesCase{
            "MalformedLanguageEntry", {}, {}, "de:!!:fr", "en_US.UTF-8", "de,fr;q=0.90", "de"}),
    [](const ::testing::TestParamInfo<LanguagesCase>& row) {
      return std::string(row.param.label);
    });

}  // namespace
}  // namespace webapp::testing
