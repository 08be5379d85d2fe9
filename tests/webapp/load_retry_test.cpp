// A page whose load fails for a network reason is loaded again on a growing delay until it
// comes; a page that loads, an HTTP error and a certificate failure are left as they are.
// The delays here are a twentieth of the shell's (5 s doubling to 60 s), so each run of
// attempts takes a second or so.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

#include "tests/support/loopback_server.hpp"
#include "tests/webapp/load_retry_fixture.hpp"
#include "webapp/base/gobject_ptr.hpp"

namespace webapp::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The shell's 5 s, 60 s and a server that is away 8 s, all scaled down alike.
constexpr LoadRetryDelays kDelays{milliseconds(250), milliseconds(3000)};
constexpr milliseconds kServerAway{400};
// Long enough for two more attempts at the longest wait the runs below reach.
constexpr milliseconds kQuiet{2000};

TEST_F(LoadRetryTest, APanelWhoseServerComesUpLaterLoadsWithoutHelp) {
  HttpRecorder server(panel_response, /*listening=*/false);
  const std::string url = server.origin() + kPanelPath;
  Window* window = open_retrying(url, kDelays);
  ASSERT_TRUE(window);
  LoadLog log(window->webview());

  // The first load is refused and WebKit's error page shows.
  ASSERT_TRUE(run_until([&] { return !log.failures().empty(); }, std::chrono::seconds(20),
                        "the first load to fail"));
  EXPECT_EQ(log.failures()[0].domain, G_IO_ERROR);
  EXPECT_EQ(log.failures()[0].code, G_IO_ERROR_CONNECTION_REFUSED);
  spin_for(kServerAway);
  server.start_listening();

  ASSERT_TRUE(wait_until_shown(server));
  EXPECT_EQ(eval_js(window, "return document.title"), "panel");
  EXPECT_STREQ(webkit_web_view_get_uri(window->webview()), url.c_str());
  // Every attempt asked for the failing URL itself: the view had none to reload.
  for (const auto& failure : log.failures()) EXPECT_EQ(failure.uri, url);

  // Once the panel is up, nothing loads it again.
  const size_t loads = log.started().size();
  spin_for(kQuiet);
  EXPECT_EQ(log.started().size(), loads);
  EXPECT_EQ(count_requests(server, kPanelPath), 1u);
}

// A server that resets every connection for `away` from the first one on, and how many
// attempts the back-off allows in that time, the one answered included. Attempts come at 0,
// 1, 3, 7 first-waits...; a slower machine only makes fewer of them fall in the window.
struct ResetCase {
  const char* what;
  milliseconds away;
  size_t most;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.what; }

class ResetConnections : public LoadRetryTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetConnections, AreTriedNoMoreOftenThanTheBackOffAllows) {
  const auto away = GetParam().away;
  // The recorder calls this on its own thread, one request at a time.
  std::optional<Clock::time_point> first;
  HttpRecorder server([&](const HttpRequest& request) {
    const auto now = Clock::now();
    if (!first) first = now;
    if (now < *first + away) return reset_connection();
    return panel_response(request);
  });
  const std::string url = server.origin() + kPanelPath;
  Window* window = open_retrying(url, kDelays);
  ASSERT_TRUE(window);
  LoadLog log(window->webview());

  ASSERT_TRUE(wait_until_shown(server));
  const size_t attempts = count_requests(server, kPanelPath);
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, GetParam().most);
  for (const auto& failure : log.failures()) {
    EXPECT_EQ(failure.domain, G_IO_ERROR) << failure.message;
    EXPECT_EQ(failure.code, G_IO_ERROR_CONNECTION_CLOSED) << failure.message;
  }
  spin_for(kQuiet);
  EXPECT_EQ(count_requests(server, kPanelPath), attempts) << "tried again after it loaded";
  EXPECT_EQ(eval_js(window, "return document.title"), "panel");
}

const ResetCase kResetCases[] = {
    // The shell's figures, scaled: resets for 8 s, waits of 5 s, 10 s...
    {"8 s", kServerAway, 3},
    // Long enough that waits which did not grow would show: 40 s take nine attempts at
    // 5 s each, but only five when the waits double.
    {"40 s", 5 * kServerAway, 5},
};

INSTANTIATE_TEST_SUITE_P(Table, ResetConnections, ::testing::ValuesIn(kResetCases));

TEST_F(LoadRetryTest, AServerErrorIsAPageAndIsNotTriedAgain) {
  HttpRecorder server(
      [](const HttpRequest&) { return answer(500, "<title>broken</title>server error"); });
  Window* window = open_retrying(server.origin() + kPanelPath, kDelays);
  ASSERT_TRUE(window);
  LoadLog log(window->webview());
  ASSERT_TRUE(run_until([&] { return log.finished() > 0; }, std::chrono::seconds(20), "load"));
  spin_for(kQuiet);
  EXPECT_TRUE(log.failures().empty());
  EXPECT_EQ(count_requests(server, kPanelPath), 1u);
  EXPECT_EQ(eval_js(window, "return document.title"), "broken");
}

// A self-signed certificate for 127.0.0.1, valid until 2126; no CA on this machine knows it.
constexpr const char* kSelfSigned = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUS7DuEdRNmqUH8y5Zn5BEPYrbrsMwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIzMDEzMTEwNVoYDzIxMjYxMjA2
MTMxMTA1WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAS9mbDSsyRufE8KF/ZAbUBJqZHPbL4XPwO1RWEbR+FU2tIcTtIryOw2
7EcXLJCXledEQOEFj99aB8wToTht5bwSo2QwYjAdBgNVHQ4EFgQUCMhsWyDlNe+L
CSDpUf95GahjQ94wHwYDVR0jBBgwFoAUCMhsWyDlNe+LCSDpUf95GahjQ94wDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IQCS/wxeeRGv5BDD/DZFM3XltIgJM415fEB4s8BewN8P0gIgOV5d5ZjfbUvrgfCh
k1qZs28fTY21voPWC+iXgHD9TDM=
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgMgb3IojE3rf/Y1ls
tGrUWedXwrxk2iq4gO9uxpVMIT+hRANCAAS9mbDSsyRufE8KF/ZAbUBJqZHPbL4X
PwO1RWEbR+FU2tIcTtIryOw27EcXLJCXledEQOEFj99aB8wToTht5bwS
-----END PRIVATE KEY-----
)";

TEST_F(LoadRetryTest, ACertificateFailureIsNotTriedAgain) {
  GError* raw = nullptr;
  auto certificate = adopt(g_tls_certificate_new_from_pem(kSelfSigned, -1, &raw));
  GErrorPtr error(raw);
  ASSERT_TRUE(certificate) << (error ? error->message : "");
  auto server = adopt(soup_server_new("tls-certificate", certificate.get(), nullptr));
  size_t requests = 0;
  soup_server_add_handler(
      server.get(), nullptr,
      +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer count) {
        ++*static_cast<size_t*>(count);
        soup_server_message_set_status(msg, 200, nullptr);
      },
      &requests, nullptr);
  ASSERT_TRUE(soup_server_listen_local(
      server.get(), 0,
      static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
      &raw))
      << raw->message;
  GSList* uris = soup_server_get_uris(server.get());
  ASSERT_TRUE(uris);
  const std::string url =
      "https://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) +
      kPanelPath;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  Window* window = open_retrying(url, kDelays);
  ASSERT_TRUE(window);
  LoadLog log(window->webview());
  ASSERT_TRUE(run_until([&] { return !log.failures().empty(); }, std::chrono::seconds(20),
                        "the load to fail"));
  EXPECT_EQ(log.failures()[0].domain, G_TLS_ERROR) << log.failures()[0].message;
  spin_for(kQuiet);
  // The failed load and WebKit's error page, and nothing after them.
  EXPECT_EQ(log.failures().size(), 1u);
  EXPECT_EQ(log.started().size(), 2u);
  EXPECT_EQ(requests, 0u);
  soup_server_disconnect(server.get());
}

TEST_F(LoadRetryTest, APageThatLoadedIsNotReloadedWhenItsServerGoesAway) {
  auto server = std::make_unique<HttpRecorder>(panel_response);
  Window* window = open_retrying(server->origin() + kPanelPath, kDelays);
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_until_shown(*server));
  LoadLog log(window->webview());
  const std::string origin = server->origin();
  server.reset();  // the port now refuses connections
  // What the page asks of the dead server fails, but not the page's own load.
  eval_js(window, "const f = document.createElement('iframe'); f.src = '" + origin +
                      "/frame'; document.body.append(f); "
                      "return fetch('" +
                      origin + "/data').then(() => 1, () => 0);");
  spin_for(kQuiet);
  EXPECT_TRUE(log.started().empty());
  EXPECT_TRUE(log.failures().empty());
  EXPECT_EQ(eval_js(window, "return document.title"), "panel");
}

TEST_F(LoadRetryTest, ANavigationElsewhereEndsTheAttempts) {
  HttpRecorder down([](const HttpRequest&) { return reset_connection(); });
  LoopbackServer other;
  other.add("/other", "<title>other</title>");
  // Waits long enough to navigate while the next attempt is pending: one made while it is
  // in flight races the failure of that attempt inside WebKit, whose error page may win.
  Window* window = open_retrying(down.origin() + kPanelPath, {milliseconds(500), kDelays.longest});
  ASSERT_TRUE(window);
  WebKitWebView* view = window->webview();
  LoadLog log(view);
  // Two failures, each followed by its error page: the third attempt is now pending.
  ASSERT_TRUE(run_until(
      [&] {
        return log.failures().size() == 2 && log.finished() == 4 &&
               !webkit_web_view_is_loading(view);
      },
      std::chrono::seconds(20), "a second failure"));
  window->load(PageSource::url(other.url("/other")));
  ASSERT_TRUE(run_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri && uri == other.url("/other") && !webkit_web_view_is_loading(view);
      },
      std::chrono::seconds(20), "the other page"));
  spin_for(kQuiet);
  EXPECT_EQ(count_requests(down, kPanelPath), 2u);
  EXPECT_EQ(eval_js(window, "return document.title"), "other");
}

}  // namespace
}  // namespace webapp::testing
