/*
 * Serves a table of pages kept in memory through libsoup, on a port the system picks. Requests are
 * handled in the main loop, so a test has to keep that loop turning while it waits for an answer.
 * The handler looks the path up in the table at each request and either lets libsoup send a normal
 * response or takes the connection over and writes the stored bytes itself. Connections it leaves
 * open belong to the server object until its destruction.
 */
#include "tests/support/loopback_server.hpp"

#include <stdexcept>
#include <string>

#include "webapp/base/gobject_ptr.hpp"

namespace webapp::testing {

LoopbackServer::LoopbackServer() : LoopbackServer(nullptr) {}

LoopbackServer::LoopbackServer(GTlsCertificate* tls) : m_tls(tls != nullptr) {
  m_server =
      tls ? soup_server_new("tls-certificate", tls, nullptr) : soup_server_new(nullptr, nullptr);
  // A null path makes this the handler for every path, so pages can be added after the server has
  // started.
  soup_server_add_handler(m_server, nullptr, handle_cb, this, nullptr);
  GError* raw = nullptr;
  const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                            (tls ? SOUP_SERVER_LISTEN_HTTPS : 0));
  // Port 0 asks the system for a free one; the number it chose is read back from the server's URIs
  // below.
  if (!soup_server_listen_local(m_server, 0, options, &raw)) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("cannot listen: ") + (error ? error->message : "?"));
  }
  GSList* uris = soup_server_get_uris(m_server);
  if (uris) m_port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer() {
  // Stolen connections are no longer libsoup's to end, so disconnecting the server would leave
  // these open.
  for (GIOStream* stream : m_held) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  soup_server_disconnect(m_server);
  g_object_unref(m_server);
}

void LoopbackServer::add(const std::string& path, std::string body, std::string content_type) {
  m_pages[path] = {std::move(body), std::move(content_type)};
}

void LoopbackServer::add_raw(const std::string& path, std::string bytes, bool hold_open) {
  // The content type stays empty because raw bytes carry their own headers. Adding a path again,
  // by either method, replaces its page.
  m_pages[path] = {std::move(bytes), {}, true, hold_open};
}

std::string LoopbackServer::url(const std::string& path, const std::string& host) const {
  return (m_tls ? "https://" : "http://") + host + ":" + std::to_string(m_port) + path;
}

void LoopbackServer::handle_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                               gpointer self) noexcept {
  auto* server = static_cast<LoopbackServer*>(self);
  const auto it = server->m_pages.find(path ? path : "");
  if (it == server->m_pages.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  if (it->second.raw) {
    // The connection is ours from here; libsoup sends nothing more on it.
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (!stream) return;
    // Blocks the main loop until the bytes are written; a failure is ignored, as the client may
    // already have gone.
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), it->second.body.data(),
                              it->second.body.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(g_io_stream_get_output_stream(stream), nullptr, nullptr);
    if (it->second.hold_open) {
      // The reference from the steal passes to m_held, and the destructor drops it; the other
      // branch drops it at once.
      server->m_held.push_back(stream);
    } else {
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    return;
  }
  // libsoup gets its own copy, so replacing the page later cannot disturb a response still being
  // sent.
  soup_server_message_set_response(msg, it->second.content_type.c_str(), SOUP_MEMORY_COPY,
                                   it->second.body.data(), it->second.body.size());
  soup_server_message_set_status(msg, 200, nullptr);
}

GTlsCertificate* loopback_certificate(const std::string& folder) {
  const std::string cert = folder + "/loopback-cert.pem";
  const std::string key = folder + "/loopback-key.pem";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null";
  gint status = 0;
  GError* raw = nullptr;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  // The shell is there for the redirection and the quoted paths. The exit status is checked only
  // if the spawn worked, so at most one of the two calls sets the error.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    nullptr, nullptr, &status, &raw) ||
      !g_spawn_check_wait_status(status, &raw)) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("openssl cannot make a certificate: ") +
                             (error ? error->message : "?"));
  }
  GTlsCertificate* made = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &raw);
  if (!made) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("cannot read the certificate: ") +
                             (error ? error->message : "?"));
  }
  // The caller owns the returned reference.
  return made;
}

}  // namespace webapp::testing
