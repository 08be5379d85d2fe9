// A build without KELVO_DEV_SERVER_URL and a real development server on a loopback port: the
// window shows the server's page when it is the panel URL, and every call of that page, the
// page API's own included, is refused. Only a dev-server build allows that origin.

#include <string>

#include "tests/shell/shell_fixture.hpp"

namespace kelvo::shell_test {
namespace {

std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

constexpr const char* kPage = R"(<!doctype html><script>
(async () => {
  const out = [];
  for (const call of [() => __KELVO__.invoke('tts_available', {}),
                      () => __KELVO__.invoke('kelvo_update_begin', {filename: 'x.deb'}),
                      () => __KELVO__.app.getName(),
                      () => __KELVO__.event.listen('kelvo://update-progress', () => {})]) {
    try { await call(); out.push('answered'); } catch (e) { out.push(String(e)); }
  }
  fetch('/result?' + encodeURIComponent(JSON.stringify(out)));
})();
</script>)";

TEST_F(ShellTest, ADevServerPanelUrlIsShownButRefusedEveryCall) {
  HttpRecorder server([](const HttpRequest&) { return HttpResponse{200, "text/html", {}, kPage}; });
  const std::string url = server.origin() + "/";
  auto env = shell_environment();
  env["TMPDIR"] = dir().string();
  auto runner = start_runner(url, env);
  auto window = wait_for_window(*runner);
  ASSERT_TRUE(window);
  const auto is_result = [](const HttpRequest& r) { return r.target.rfind("/result?", 0) == 0; };
  ASSERT_TRUE(server.wait_for(is_result, kLoadLimit)) << runner->describe();
  std::string answers;
  for (const auto& r : server.requests()) {
    if (is_result(r)) answers = percent_decode(r.target.substr(8));
  }
  EXPECT_EQ(answers,
            "[\"Command tts_available not allowed by ACL\","
            "\"Command kelvo_update_begin not allowed by ACL\","
            "\"Command app.getName not allowed by ACL\","
            "\"Command event.listen not allowed by ACL\"]");
  EXPECT_FALSE(std::filesystem::exists(dir() / "kelvo-update"))
      << "a refused page wrote the scratch directory";
  close_and_expect_success(*runner, *window);
}

}  // namespace
}  // namespace kelvo::shell_test
