// A page whose load fails for a network reason is loaded again on a growing delay until it
// comes; a page that loads, an HTTP error and a certificate failure are left as they are.
// The delays here are a twentieth of the shell's (5 s doubling to 60 s), so each run of
// attempts takes a second or so.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/loopback_server.hpp"
#include "tests/webapp/load_retry_fixture.hpp"
#include "webapp/base/gobject_ptr.hpp"
#include "webapp/base/unique_fd.hpp"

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
// attempts the back-off allows in that time, the one answered included. Each wait is at
// least half its step, so attempts come no sooner than 0, 0.5, 1.5, 3.5, 7.5 first-waits...;
// a slower machine or longer draws only make fewer of them fall in the window.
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
    // The shell's figures, scaled: resets for 8 s, steps of 5 s, 10 s...: attempts at 0 s,
    // 2.5 s and 7.5 s at the soonest, and the one after those is answered.
    {"8 s", kServerAway, 4},
    // Long enough that waits which did not grow would show: 40 s take nine attempts at
    // 5 s each (up to seventeen at half that), but at most six when the steps double.
    {"40 s", 5 * kServerAway, 6},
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

// The panel sends the window on to a sign-in page whose server is down: the attempt starts
// again at the panel, which may send it elsewhere by then, not at the stale target.
TEST_F(LoadRetryTest, AfterARedirectWhoseTargetFailsTheAttemptLoadsThePanelAgain) {
  HttpRecorder sign_in(panel_response, /*listening=*/false);
  const std::string target = sign_in.origin() + "/sign-in";
  std::atomic<int> panel_requests{0};
  HttpRecorder server([&](const HttpRequest& request) {
    if (request.target == kPanelPath && panel_requests++ == 0) {
      HttpResponse redirect = answer(302, "");
      redirect.headers.push_back("Location: " + target);
      return redirect;
    }
    return panel_response(request);
  });
  const std::string url = server.origin() + kPanelPath;
  Window* window = open_retrying(url, kDelays);
  ASSERT_TRUE(window);
  LoadLog log(window->webview());
  ASSERT_TRUE(wait_until_shown(server, std::chrono::seconds(20)))
      << "the attempt never came back to the panel; it loaded "
      << (log.started().empty() ? "nothing" : log.started().back());
  ASSERT_FALSE(log.failures().empty());
  EXPECT_EQ(log.failures()[0].uri, target);
  EXPECT_EQ(log.failures()[0].code, G_IO_ERROR_CONNECTION_REFUSED);
  EXPECT_EQ(count_requests(server, kPanelPath), 2u);
  EXPECT_STREQ(webkit_web_view_get_uri(window->webview()), url.c_str());
  EXPECT_EQ(eval_js(window, "return document.title"), "panel");
}

// A server, standing in for a network that drops the connection mid-handshake: it reads
// what the client sends first (its TLS hello) and closes without an answer.
class HandshakeCutter {
 public:
  HandshakeCutter() {
    m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!m_listen || ::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listen.get(), 16) != 0 ||
        ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback port for the handshake cutter");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~HandshakeCutter() {
    m_stop = true;
    m_thread.join();
  }
  HandshakeCutter(const HandshakeCutter&) = delete;
  HandshakeCutter& operator=(const HandshakeCutter&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
  }
  int connections() const { return m_connections; }

 private:
  void serve() {
    while (!m_stop) {
      pollfd ready{m_listen.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      webapp::UniqueFd client(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      ++m_connections;
      // All of the hello is read first, so the close is an orderly end, not a reset.
      pollfd hello{client.get(), POLLIN, 0};
      char buffer[16384];
      if (::poll(&hello, 1, 2000) > 0) (void)::read(client.get(), buffer, sizeof buffer);
      ::shutdown(client.get(), SHUT_RDWR);
    }
  }

  webapp::UniqueFd m_listen;
  unsigned m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_thread;
};

TEST_F(LoadRetryTest, AHandshakeCutShortByTheNetworkIsTriedAgain) {
  HandshakeCutter server;
  Window* window = open_retrying(server.url(kPanelPath), kDelays);
  ASSERT_TRUE(window);
  LoadLog log(window->webview());
  const auto described = [&] {
    std::string out = std::to_string(server.connections()) + " connections; failures:";
    for (const auto& f : log.failures()) {
      out += " [" + std::string(g_quark_to_string(f.domain)) + " " + std::to_string(f.code) + " " +
             f.message + "]";
    }
    return out;
  };
  ASSERT_TRUE(run_until([&] { return log.failures().size() >= 3; }, std::chrono::seconds(20),
                        "three failed attempts"))
      << described();
  // glib-networking calls a close during the first handshake "not TLS"; an EOF would do too.
  for (const auto& failure : log.failures()) {
    EXPECT_EQ(failure.domain, G_TLS_ERROR) << failure.message;
    EXPECT_TRUE(failure.code == G_TLS_ERROR_NOT_TLS || failure.code == G_TLS_ERROR_EOF)
        << failure.code << ": " << failure.message;
  }
  EXPECT_GE(server.connections(), 3);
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
