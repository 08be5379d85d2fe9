#pragma once
// An HTTP server on 127.0.0.1 and a free port, serving fixed pages from the test's main loop.
// Pages served from "localhost" and from "127.0.0.1" on the same port are different origins.
// Given a certificate it speaks HTTPS instead (see loopback_certificate()).

#include <libsoup/soup.h>

#include <map>
#include <string>
#include <vector>

namespace webapp::testing {

class LoopbackServer {
 public:
  LoopbackServer();
  explicit LoopbackServer(GTlsCertificate* tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Serves `body` at `path` with `content_type`.
  void add(const std::string& path, std::string body, std::string content_type = "text/html");
  // Answers `path` with exactly `bytes` (status line, headers and as much body as given) on
  // the raw connection, then closes it, or with `hold_open` keeps it open, sending nothing
  // more, until the server goes: a body cut short, or one that never ends.
  void add_raw(const std::string& path, std::string bytes, bool hold_open = false);
  unsigned port() const { return m_port; }
  // "http://127.0.0.1:<port>" + path, or https:// with a certificate
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

 private:
  static void handle_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer self) noexcept;
  struct Page {
    std::string body;
    std::string content_type;
    bool raw = false;
    bool hold_open = false;
  };
  SoupServer* m_server = nullptr;
  unsigned m_port = 0;
  bool m_tls = false;
  std::map<std::string, Page> m_pages;
  std::vector<GIOStream*> m_held;
};

// A self-signed certificate (with its key) for "localhost" and "127.0.0.1", made by openssl in
// `folder`. A web context trusts it for those hosts through
// webkit_web_context_allow_tls_certificate_for_host. Throws when it cannot be made.
GTlsCertificate* loopback_certificate(const std::string& folder);

}  // namespace webapp::testing
