#include "tests/support/loopback_server.hpp"

#include <stdexcept>

#include "webapp/base/gobject_ptr.hpp"

namespace webapp::testing {

LoopbackServer::LoopbackServer() {
  m_server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(m_server, nullptr, handle_cb, this, nullptr);
  GError* raw = nullptr;
  if (!soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw)) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("cannot listen: ") + (error ? error->message : "?"));
  }
  GSList* uris = soup_server_get_uris(m_server);
  if (uris) m_port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer() {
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
  m_pages[path] = {std::move(bytes), {}, true, hold_open};
}

std::string LoopbackServer::url(const std::string& path, const std::string& host) const {
  return "http://" + host + ":" + std::to_string(m_port) + path;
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
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), it->second.body.data(),
                              it->second.body.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(g_io_stream_get_output_stream(stream), nullptr, nullptr);
    if (it->second.hold_open) {
      server->m_held.push_back(stream);
    } else {
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    return;
  }
  soup_server_message_set_response(msg, it->second.content_type.c_str(), SOUP_MEMORY_COPY,
                                   it->second.body.data(), it->second.body.size());
  soup_server_message_set_status(msg, 200, nullptr);
}

}  // namespace webapp::testing
