#include "webapp/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/core/embedded_assets.hpp"

namespace webapp {
namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void asset_request_cb(WebKitURISchemeRequest* request, gpointer user_data) noexcept {
  const auto* config = static_cast<const AppConfig*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The path as the page sent it, percent-encoded; the lookup decodes it.
  const EmbeddedAsset* asset = find_requested_asset(config->assets, path ? path : "/");
  if (!asset) {
    fail_request(request, std::string("no such asset: ") + (path ? path : "/"));
    return;
  }
  auto plain = decompress_asset(*asset);
  if (!plain) {
    fail_request(request, plain.error().message);
    return;
  }
  const auto size = static_cast<gint64>(plain->size());
  auto* heap = new std::string(std::move(*plain));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string content_type = content_type_of(*asset);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // The content type is also sent as a header, so that page scripts see it in fetch().
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (config->security.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                config->security.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AppConfig& config) {
  // The config outlives the context: both belong to the runtime, which drops the context first.
  webkit_web_context_register_uri_scheme(context, config.asset_scheme.c_str(), asset_request_cb,
                                         const_cast<AppConfig*>(&config), nullptr);
  // Our pages hold every command right, so web content must not open them under a URL of its
  // choosing: only pages of a display-isolated scheme may load, navigate to or embed its URLs,
  // and WebKit refuses everyone else before the handler runs. The application's own loads are
  // not made by a page and still work. (Registering the scheme as local would refuse the same,
  // but it also stops our pages' own fetches and module scripts and lets them read file: URLs.)
  webkit_security_manager_register_uri_scheme_as_display_isolated(
      webkit_web_context_get_security_manager(context), config.asset_scheme.c_str());
}

}  // namespace webapp
