// The web-process side of the command channel. WebKit loads this module into every web
// process of the application. It installs the page-side API in the top frame's main world
// and forwards each call to the UI process together with the calling frame's URL, which it
// reads itself: nothing the page sends decides who is calling.
//
// Sub-frames get no API. A same-origin child may still reach the top frame's function
// through `parent`; that call reports the top frame's URL, which is the same page.

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/core/layer_commands.hpp"
#include "webapp/webext/js_string.hpp"

namespace webapp::webext {
extern const std::string_view page_api_js;
extern const std::string_view page_api_loader_js;
extern const std::string_view foreign_frame_dialogs_js;
extern const std::string_view document_focus_js;
}  // namespace webapp::webext

namespace {

using webapp::GObjectPtr;
namespace lc = webapp::layer_commands;

WebKitWebExtension* g_extension = nullptr;  // one per web process, lives as long as it
std::string g_api_global;                   // the page global's name, from the UI process

constexpr const char* kDeliverKey = "webapp-event-deliver";

// What the native send function needs at call time.
struct FrameBinding {
  guint64 page_id = 0;
  GObjectPtr<WebKitFrame> frame;
};

// A call in flight holds the answer function of the document that made it, so an answer that
// comes after a navigation settles that document's call and touches nothing of the new one.
// The page passes it with each call: a reference kept in the binding would keep the old
// document alive through the native function it closes over.
struct PendingCall {
  GObjectPtr<JSCValue> settle;
  double id = 0;
};

void settle_call(const PendingCall& call, bool ok, const char* text, bool plain) {
  if (JSCValue* r =
          jsc_value_function_call(call.settle.get(), G_TYPE_DOUBLE, call.id, G_TYPE_BOOLEAN, ok,
                                  G_TYPE_STRING, text, G_TYPE_BOOLEAN, plain, G_TYPE_NONE)) {
    g_object_unref(r);
  }
}

void reply_cb(GObject* source, GAsyncResult* result, gpointer user_data) noexcept {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(user_data));
  GError* raw_error = nullptr;
  auto reply = webapp::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &raw_error));
  webapp::GErrorPtr error(raw_error);
  if (!reply) {
    settle_call(*call, false, error ? error->message : "the application did not answer", true);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply.get());
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
    settle_call(*call, false, "malformed answer", true);
    return;
  }
  gboolean ok = FALSE;
  const char* json = nullptr;
  g_variant_get(params, "(b&s)", &ok, &json);
  // The page API parses the answer: one string crosses into JavaScript, not a value tree.
  settle_call(*call, ok, json, false);
}

// The long strings the page API sent beside the JSON text, [key, value, ...], as "a(ayay)".
GVariant* beside_strings(JSCValue* beside) {
  std::vector<GVariant*> pairs;
  if (jsc_value_is_array(beside)) {
    auto length_value = webapp::adopt(jsc_value_object_get_property(beside, "length"));
    const gint32 length = jsc_value_to_int32(length_value.get());
    for (gint32 i = 0; i + 1 < length; i += 2) {
      GVariant* pair[2];
      for (gint32 k = 0; k < 2; ++k) {
        auto text = webapp::adopt(
            jsc_value_object_get_property_at_index(beside, static_cast<guint>(i + k)));
        const webapp::GBytesPtr bytes =
            webapp::webext::string_as_utf8(text.get(), webapp::webext::string_length(text.get()));
        pair[k] = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
      }
      pairs.push_back(g_variant_new_tuple(pair, 2));
    }
  }
  return g_variant_new_array(G_VARIANT_TYPE("(ayay)"), pairs.data(), pairs.size());
}

// Sends one call to the UI process; false, having sent nothing, when the page is gone. Throws
// what allocation throws.
bool send_invocation(const FrameBinding& binding, JSCValue* cmd, JSCValue* payload, double id,
                     JSCValue* settle, JSCValue* beside, double cmd_length, double payload_length) {
  WebKitWebPage* page =
      g_extension ? webkit_web_extension_get_page(g_extension, binding.page_id) : nullptr;
  if (!page) return false;
  gboolean raw = FALSE;
  webapp::GBytesPtr bytes;
  if (jsc_value_is_typed_array(payload)) {
    raw = TRUE;
    gsize length = 0;
    const auto* data = static_cast<const guint8*>(jsc_value_typed_array_get_data(payload, &length));
    bytes.reset(g_bytes_new(data, jsc_value_typed_array_get_size(payload)));
  } else {
    // JSON text, whole: a page that replaced JSON.stringify may put a NUL or a lone
    // surrogate in it, and the text must not end there.
    bytes = webapp::webext::string_as_utf8(payload, payload_length);
  }
  // The name travels whole, as bytes: neither a NUL nor a lone surrogate inside it may cut
  // it short into another name.
  const webapp::GBytesPtr name = webapp::webext::string_as_utf8(cmd, cmd_length);
  // Made before the message, so that nothing is sent when it cannot be.
  auto pending = std::make_unique<PendingCall>(PendingCall{webapp::ref(settle), id});
  GVariant* beside_variant = beside_strings(beside);
  const char* uri = webkit_frame_get_uri(binding.frame.get());
  // Member by member: the format-string builder costs more than the rest of this call.
  GVariant* members[] = {g_variant_new_uint64(webkit_frame_get_id(binding.frame.get())),
                         g_variant_new_boolean(webkit_frame_is_main_frame(binding.frame.get())),
                         g_variant_new_string(uri ? uri : ""),
                         g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, name.get(), TRUE),
                         g_variant_new_boolean(raw),
                         g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE),
                         beside_variant};
  GVariant* params = g_variant_new_tuple(members, G_N_ELEMENTS(members));
  WebKitUserMessage* message = webkit_user_message_new(lc::kInvokeMessage.data(), params);
  webkit_web_page_send_message_to_view(page, message, nullptr, reply_cb, pending.release());
  return true;
}

// Called by the page API as nativeSend(cmd, payload, id, settle, beside, cmdLength,
// payloadLength). `payload` is JSON text or a Uint8Array of raw bytes; `beside` holds the long
// strings taken out of the text (see page_api.js); `settle(id, ok, text, plain)` takes the
// answer; the lengths are those of the two strings in UTF-16 code units. Returns false,
// having sent nothing, when the page is gone, or when memory ran out on the way.
gboolean native_send_cb(JSCValue* cmd, JSCValue* payload, double id, JSCValue* settle,
                        JSCValue* beside, double cmd_length, double payload_length,
                        gpointer user_data) noexcept {
  try {
    return send_invocation(*static_cast<const FrameBinding*>(user_data), cmd, payload, id, settle,
                           beside, cmd_length, payload_length)
               ? TRUE
               : FALSE;
  } catch (const std::exception&) {  // std::bad_alloc, or a string too long to make
    return FALSE;
  }
}

void free_binding(gpointer data) noexcept { delete static_cast<FrameBinding*>(data); }

// Called by the page API as nativeEventsTo(deliver) when its document is shown, and as
// nativeEventsTo(null) when it is hidden: into the back/forward cache or for good. The page's
// events go to the document it shows, so a restored document hears them again from then on,
// and one in the cache hears none of those sent meanwhile.
void native_events_to_cb(JSCValue* deliver, gpointer user_data) noexcept {
  const auto* binding = static_cast<const FrameBinding*>(user_data);
  WebKitWebPage* page =
      g_extension ? webkit_web_extension_get_page(g_extension, binding->page_id) : nullptr;
  if (!page) return;
  if (jsc_value_is_function(deliver)) {
    g_object_set_data_full(G_OBJECT(page), kDeliverKey, g_object_ref(deliver), g_object_unref);
    return;
  }
  // The next document may have taken the page's events already; only this one's end here.
  auto* current = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kDeliverKey));
  if (current && jsc_value_get_context(current) == jsc_value_get_context(deliver)) {
    g_object_set_data(G_OBJECT(page), kDeliverKey, nullptr);
  }
}

GObjectPtr<JSCValue> names_object(JSCContext* ctx, const char* json) {
  return webapp::adopt(jsc_value_new_from_json(ctx, json));
}

// Evaluates one of our embedded scripts, each of which is a function expression, and returns
// that function (empty if the script failed).
GObjectPtr<JSCValue> evaluate_function(JSCContext* ctx, std::string_view source, const char* uri) {
  auto value = webapp::adopt(jsc_context_evaluate_with_source_uri(
      ctx, source.data(), static_cast<gssize>(source.size()), uri, 1));
  if (!value || !jsc_value_is_function(value.get())) return {};
  return value;
}

// Builds the page-side API of one document, the first time its page reads the global: most
// pages never call a command, and parsing and running the API script costs the web process
// about a megabyte of code pages it would otherwise not touch. Returns the API object, or
// undefined when it cannot be made.
JSCValue* build_api_cb(gpointer user_data) noexcept {
  const auto* document = static_cast<const FrameBinding*>(user_data);
  JSCContext* ctx = jsc_context_get_current();
  WebKitWebPage* page =
      g_extension ? webkit_web_extension_get_page(g_extension, document->page_id) : nullptr;
  if (!ctx || !page) return ctx ? jsc_value_new_undefined(ctx) : nullptr;

  auto* binding = new FrameBinding{document->page_id, document->frame};
  auto native = webapp::adopt(
      jsc_value_new_function(ctx, nullptr, G_CALLBACK(native_send_cb), binding, free_binding,
                             G_TYPE_BOOLEAN, 7, JSC_TYPE_VALUE, JSC_TYPE_VALUE, G_TYPE_DOUBLE,
                             JSC_TYPE_VALUE, JSC_TYPE_VALUE, G_TYPE_DOUBLE, G_TYPE_DOUBLE));
  auto events_to = webapp::adopt(jsc_value_new_function(
      ctx, nullptr, G_CALLBACK(native_events_to_cb), new FrameBinding{document->page_id, {}},
      free_binding, G_TYPE_NONE, 1, JSC_TYPE_VALUE));

  auto factory = evaluate_function(ctx, webapp::webext::page_api_js, "webapp:page-api.js");
  const std::string app_names = std::string("{\"name\":\"") + std::string(lc::kAppName) +
                                "\",\"version\":\"" + std::string(lc::kAppVersion) +
                                "\",\"identifier\":\"" + std::string(lc::kAppIdentifier) + "\"}";
  const std::string event_names = std::string("{\"listen\":\"") + std::string(lc::kEventListen) +
                                  "\",\"unlisten\":\"" + std::string(lc::kEventUnlisten) + "\"}";
  auto apps = names_object(ctx, app_names.c_str());
  auto events = names_object(ctx, event_names.c_str());
  GObjectPtr<JSCValue> made;
  if (factory) {
    made = webapp::adopt(jsc_value_function_call(
        factory.get(), JSC_TYPE_VALUE, native.get(), JSC_TYPE_VALUE, apps.get(), JSC_TYPE_VALUE,
        events.get(), JSC_TYPE_VALUE, events_to.get(), G_TYPE_NONE));
  }
  if (!made || !jsc_value_is_object(made.get())) {
    jsc_context_clear_exception(ctx);
    return jsc_value_new_undefined(ctx);
  }
  auto deliver = webapp::adopt(jsc_value_object_get_property(made.get(), "deliver"));
  g_object_set_data_full(G_OBJECT(page), kDeliverKey, deliver.release(), g_object_unref);
  return jsc_value_object_get_property(made.get(), "api");
}

// Runs one of our embedded scripts, a function expression taking no arguments, in `world` of
// `frame`, before any script of the document's own.
void run_embedded_script(WebKitScriptWorld* world, WebKitFrame* frame, std::string_view source,
                         const char* uri) {
  auto ctx = webapp::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!ctx) return;
  if (auto start = evaluate_function(ctx.get(), source, uri)) {
    webapp::adopt(jsc_value_function_call(start.get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(ctx.get());
}

// A frame's dialogs block the whole window and are titled with the top page's address: those
// of frames of another origin are dismissed unseen.
void silence_foreign_dialogs(WebKitScriptWorld* world, WebKitFrame* frame) {
  run_embedded_script(world, frame, webapp::webext::foreign_frame_dialogs_js,
                      "webapp:foreign-frame-dialogs.js");
}

// Focus for a top document that focuses nothing itself (see document_focus.js), set up as its
// window object is made. A world of its own: the page cannot see or replace what it uses.
void focus_document_once_loaded(WebKitFrame* frame) {
  static WebKitScriptWorld* const world = webkit_script_world_new_with_name("webapp-focus");
  run_embedded_script(world, frame, webapp::webext::document_focus_js, "webapp:document-focus.js");
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  if (!webkit_frame_is_main_frame(frame)) {
    silence_foreign_dialogs(world, frame);
    return;
  }
  focus_document_once_loaded(frame);
  if (g_api_global.empty()) return;
  // A new document: events go to its listeners from now on, and it has none yet.
  g_object_set_data(G_OBJECT(page), kDeliverKey, nullptr);
  auto ctx = webapp::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!ctx) return;

  auto* document = new FrameBinding{webkit_web_page_get_id(page), webapp::ref(frame)};
  auto build = webapp::adopt(jsc_value_new_function(ctx.get(), nullptr, G_CALLBACK(build_api_cb),
                                                    document, free_binding, JSC_TYPE_VALUE, 0));
  auto loader =
      evaluate_function(ctx.get(), webapp::webext::page_api_loader_js, "webapp:page-api-loader.js");
  if (loader) {
    webapp::adopt(jsc_value_function_call(loader.get(), G_TYPE_STRING, g_api_global.c_str(),
                                          JSC_TYPE_VALUE, build.get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(ctx.get());
}

// Application events from the UI process, for this page's listeners.
gboolean page_message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  if (std::string_view(webkit_user_message_get_name(message)) != lc::kEventMessage) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  auto* deliver = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kDeliverKey));
  if (!deliver || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const char* event = nullptr;
  const char* payload = nullptr;
  g_variant_get(params, "(&s&s)", &event, &payload);
  JSCContext* ctx = jsc_value_get_context(deliver);
  if (JSCValue* r = jsc_value_function_call(deliver, G_TYPE_STRING, event, G_TYPE_STRING, payload,
                                            G_TYPE_NONE)) {
    g_object_unref(r);
  }
  jsc_context_clear_exception(ctx);
  return TRUE;
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "user-message-received", G_CALLBACK(page_message_cb), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  g_extension = extension;
  if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE("(s)"))) {
    const char* name = nullptr;
    g_variant_get(const_cast<GVariant*>(user_data), "(&s)", &name);
    g_api_global = name ? name : "";
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created_cb), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_object_cleared_cb), nullptr);
}
