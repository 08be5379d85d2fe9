#include "webapp/webext/file_request_guard.hpp"

namespace webapp::webext {
namespace {

// Runs for every request a frame of the page makes, redirects included; TRUE cancels it.
gboolean send_request_cb(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) noexcept {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  const char* scheme = g_uri_peek_scheme(uri);  // lower case, or null
  return scheme && g_str_equal(scheme, "file") ? TRUE : FALSE;
}

}  // namespace

void refuse_file_requests(WebKitWebPage* page) {
  g_signal_connect(page, "send-request", G_CALLBACK(send_request_cb), nullptr);
}

}  // namespace webapp::webext
