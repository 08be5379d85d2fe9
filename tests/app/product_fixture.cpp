#include "tests/app/product_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/configuration.hpp"
#include "app/identity.hpp"
#include "app/setup.hpp"
#include "commands/dispatcher.hpp"
#include "kelvo/build_settings.hpp"

namespace kelvo::testing {
namespace {

// A stand-in that records its name and arguments, then behaves like the real program as far
// as the shell can tell: `which` finds spd-say, the others succeed.
void write_stand_in(const fs::path& bin, const std::string& name, const fs::path& log) {
  const fs::path path = bin / name;
  std::ofstream out(path);
  out << "#!/bin/sh\n"
      << "printf '%s' '" << name << "' >> '" << log.string() << "'\n"
      << "for a in \"$@\"; do printf ' %s' \"$a\" >> '" << log.string() << "'; done\n"
      << "printf '\\n' >> '" << log.string() << "'\n"
      << "exit 0\n";
  out.close();
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

void ProductTest::SetUp() {
  char pattern[] = "/tmp/kelvo-product-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  m_temp = pattern;
  m_log = m_temp / "runs.log";
  fs::create_directories(m_temp / "bin");
  for (const char* name : {"which", "spd-say", "xdg-open", "speech-dispatcher"})
    write_stand_in(m_temp / "bin", name, m_log);
  // The shell's speech connection outlives a test; its next request finds this service.
  m_speech = std::make_unique<webapp::testing::SpeechServiceStandIn>(m_temp / "speechd.sock");
  setenv("SPEECHD_ADDRESS", m_speech->address().c_str(), 1);
  // Were nothing to answer there, the daemon started in its place is the stand-in.
  setenv("SPEECHD_CMD", (m_temp / "bin" / "speech-dispatcher").c_str(), 1);
  m_saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  m_saved_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("PATH", (m_temp / "bin").c_str(), 1);
  setenv("TMPDIR", m_temp.c_str(), 1);

  auto config = app::make_configuration(build::app_host, build::product_domain);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  adjust_configuration(*config);
  start_app(std::move(*config), commands::dispatch_invocation);
  auto done = app::setup(this->app(), {"", std::string(app::window_title), ""});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  ASSERT_NE(main_window(), nullptr);
  wait_for_load(main_window());
}

void ProductTest::TearDown() {
  WebViewTest::TearDown();
  m_speech.reset();
  unsetenv("SPEECHD_ADDRESS");
  unsetenv("SPEECHD_CMD");
  setenv("PATH", m_saved_path.c_str(), 1);
  if (m_saved_tmpdir.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", m_saved_tmpdir.c_str(), 1);
  }
  std::error_code ignored;
  fs::remove_all(m_temp, ignored);
}

webapp::Window* ProductTest::main_window() {
  return webapp::find_window(app(), app::main_window_label);
}

void ProductTest::show_page(webapp::Window* window, const std::string& url,
                            const std::string& body) {
  load_html(window, "<!doctype html><html><body>" + body + "</body></html>", url);
}

nlohmann::json ProductTest::invoke(webapp::Window* window, const std::string& command,
                                   const std::string& args) {
  const std::string script = "try { return {ok: await window.__KELVO__.invoke(" +
                             nlohmann::json(command).dump() + ", " + args +
                             ")}; } catch (e) { return {error: e}; }";
  auto answer = eval_js(window, script);
  // JSON has no undefined: an ok answer of null comes back without its member.
  if (answer.is_object() && answer.empty()) answer["ok"] = nullptr;
  return answer;
}

std::vector<std::string> ProductTest::program_runs() const {
  std::vector<std::string> runs;
  std::ifstream in(m_log);
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

}  // namespace kelvo::testing
