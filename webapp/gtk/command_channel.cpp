// The UI-process side of the command channel: every page call arrives here as a message from
// the web-process extension, passes the access check, and is answered exactly once.
//
// Trust boundary: the message comes from the web process. The frame URL and the main-frame
// flag were read there by native code, not written by the page; the command name and the
// payload are the page's own and untrusted until decoded.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "webapp/base/utf8.hpp"
#include "webapp/core/access_policy.hpp"
#include "webapp/core/json_text.hpp"
#include "webapp/core/layer_commands.hpp"
#include "webapp/gtk/app_runtime.hpp"
#include "webapp/url/url.hpp"

namespace webapp {
namespace {

namespace lc = layer_commands;

// Scheme, host and port: the part of a URL that decides which site a page belongs to.
// Unlike the web origin it is also defined for the application's own scheme.
std::string site_of(std::string_view url_text) {
  auto url = url::Url::parse(url_text);
  if (!url) return {};
  return url->protocol() + "//" + url->host();
}

std::string scheme_of(std::string_view url_text) {
  const auto colon = url_text.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url_text.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

// The longest command name the access check can allow: the policy's own and the layer's.
std::size_t longest_known_command(const AccessPolicy* policy) {
  std::size_t longest = 0;
  for (const std::string_view name :
       {lc::kEventListen, lc::kEventUnlisten, lc::kAppName, lc::kAppVersion, lc::kAppIdentifier}) {
    longest = std::max(longest, name.size());
  }
  if (policy) {
    for (const auto* table : {&policy->allowed, &policy->denied}) {
      for (const auto& entry : *table) longest = std::max(longest, entry.first.size());
    }
  }
  return longest;
}

// Access decisions already made for one webview. The policy is fixed once the application is
// built, so the same call from the same page always gets the same decision, and a page calls
// a few commands from a few URLs. Parsing the URLs and matching the policy's patterns cost
// more than the rest of a round trip's own work, so each decision is made once.
//
// The names and URLs are the page's: what the cache holds is bounded in bytes, so a page that
// makes them up gets fresh decisions, never memory that stays.
class DecisionCache {
 public:
  static DecisionCache& of(WebKitWebView* view, const AccessPolicy* policy) {
    static constexpr const char* kKey = "webapp-channel-decisions";
    auto* cache = static_cast<DecisionCache*>(g_object_get_data(G_OBJECT(view), kKey));
    if (!cache) {
      cache = new DecisionCache(longest_known_command(policy));
      g_object_set_data_full(G_OBJECT(view), kKey, cache,
                             [](gpointer p) { delete static_cast<DecisionCache*>(p); });
    }
    return *cache;
  }

  // A name longer than every command the check knows is decided afresh each time, not kept.
  bool may_hold(std::string_view command) const { return command.size() <= m_longest_command; }

  // The frame URL and the view URL hold no NUL, so only the command, last, may: the key
  // cannot be read two ways.
  static std::string key(bool is_main, std::string_view frame_uri, std::string_view view_uri,
                         std::string_view command) {
    std::string k;
    k.reserve(frame_uri.size() + view_uri.size() + command.size() + 3);
    k += is_main ? '1' : '0';
    k += frame_uri;
    k += '\0';
    k += view_uri;
    k += '\0';
    k += command;
    return k;
  }

  const bool* find(const std::string& key) const {
    const auto it = m_decisions.find(key);
    return it == m_decisions.end() ? nullptr : &it->second;
  }

  void store(std::string key, bool allowed) {
    if (key.size() > kMaxBytes) return;  // URLs this long are decided afresh each time
    if (m_decisions.size() >= kMaxEntries || m_bytes + key.size() > kMaxBytes) {
      m_decisions.clear();
      m_bytes = 0;
    }
    m_bytes += key.size();
    m_decisions.emplace(std::move(key), allowed);
  }

 private:
  explicit DecisionCache(std::size_t longest_command) : m_longest_command(longest_command) {}

  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::size_t kMaxBytes = std::size_t{64} * 1024;  // of keys, the URLs above all
  std::size_t m_longest_command;
  std::size_t m_bytes = 0;
  std::unordered_map<std::string, bool> m_decisions;
};

void send_reply(const GObjectPtr<WebKitUserMessage>& message, bool ok, const std::string& json) {
  GVariant* params = g_variant_new("(bs)", ok, json.c_str());
  webkit_user_message_send_reply(message.get(), webkit_user_message_new("webapp.reply", params));
}

// The layer's own commands: application information and event subscription.
bool handle_layer_command(const AppConfig& config, std::string_view command, const Payload& payload,
                          Responder& responder) {
  if (command == lc::kAppName) {
    responder.resolve(config.identity.product_name);
  } else if (command == lc::kAppVersion) {
    responder.resolve(config.identity.version.to_string());
  } else if (command == lc::kAppIdentifier) {
    responder.resolve(config.identity.identifier);
  } else if (command == lc::kEventListen || command == lc::kEventUnlisten) {
    // Listeners live in the page; the native side only decides whether the page may listen.
    const auto* args = std::get_if<nlohmann::json>(&payload);
    if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string()) {
      responder.reject("invalid args `event` for command `" + std::string(command) +
                       "`: expected a string");
    } else {
      responder.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

// The long strings the page API sent beside the JSON text go back into their members, which
// the text holds as "". Anything else (a raw payload, a member that is missing or not "",
// bytes that are not UTF-8) is not what the page API sends.
bool put_back_beside_strings(GVariant* beside, Payload& payload) {
  auto* args = std::get_if<nlohmann::json>(&payload);
  if (!args || !args->is_object()) return false;
  const gsize count = g_variant_n_children(beside);
  for (gsize i = 0; i < count; ++i) {
    const GVariantPtr pair(g_variant_get_child_value(beside, i));
    const GVariantPtr key_variant(g_variant_get_child_value(pair.get(), 0));
    const GVariantPtr value_variant(g_variant_get_child_value(pair.get(), 1));
    gsize key_size = 0;
    gsize value_size = 0;
    const auto* key = static_cast<const char*>(
        g_variant_get_fixed_array(key_variant.get(), &key_size, sizeof(guint8)));
    const auto* value = static_cast<const char*>(
        g_variant_get_fixed_array(value_variant.get(), &value_size, sizeof(guint8)));
    const auto member = args->find(std::string(key ? key : "", key_size));
    if (member == args->end() || !member->is_string() ||
        !member->get_ref<const std::string&>().empty()) {
      return false;
    }
    const std::string_view bytes(value ? value : "", value_size);
    if (!is_valid_utf8(bytes)) return false;
    *member = std::string(bytes);
  }
  return true;
}

}  // namespace

void AppRuntime::handle_invoke(Window& window, WebKitUserMessage* raw_message) {
  auto message = ref(raw_message);
  GVariant* params = webkit_user_message_get_parameters(raw_message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tbsaybaya(ayay))"))) {
    send_reply(message, false, dump_json(nlohmann::ordered_json("malformed invocation")));
    return;
  }
  // (frame id, is main frame, frame URL, name, raw?, payload, long strings beside the
  // payload's JSON text), taken member by member: the format-string reader costs more than
  // the rest of this decoding.
  auto member = [params](gsize index) {
    return GVariantPtr(g_variant_get_child_value(params, index));
  };
  const bool is_main = g_variant_get_boolean(member(1).get());
  const GVariantPtr uri_variant = member(2);
  const char* frame_uri = g_variant_get_string(uri_variant.get(), nullptr);
  const GVariantPtr name_variant = member(3);
  const bool raw = g_variant_get_boolean(member(4).get());
  const GVariantPtr bytes_variant = member(5);
  const GVariantPtr beside_variant = member(6);
  gsize name_size = 0;
  const auto* name = static_cast<const char*>(
      g_variant_get_fixed_array(name_variant.get(), &name_size, sizeof(guint8)));
  gsize size = 0;
  const auto* data = static_cast<const char*>(
      g_variant_get_fixed_array(bytes_variant.get(), &size, sizeof(guint8)));
  // Byte for byte, NULs included: only a whole, exact name can match a command.
  const std::string command(name ? name : "", name_size);

  Caller caller{window.label(), window.label(), frame_uri,
                scheme_of(frame_uri) == m_config.asset_scheme};
  Responder responder(
      [message](bool ok, const std::string& json) { send_reply(message, ok, json); });

  // Only the top frame carries the API; a call that claims otherwise, or whose page is not
  // the one the view shows, is refused like any call the policy does not allow.
  const char* view_uri_text = webkit_web_view_get_uri(window.webview());
  const std::string_view view_uri = view_uri_text ? view_uri_text : "";
  const bool layer_command = command.starts_with("webapp:");
  const AccessPolicy* policy = m_config.access_policy.get();
  DecisionCache& decisions = DecisionCache::of(window.webview(), policy);
  const bool cached = decisions.may_hold(command);
  std::string decision_key =
      cached ? DecisionCache::key(is_main, frame_uri, view_uri, command) : std::string();
  const bool* known = cached ? decisions.find(decision_key) : nullptr;
  bool allowed = false;
  if (known) {
    allowed = *known;
  } else {
    const std::string frame_site = is_main ? site_of(frame_uri) : std::string();
    const bool same_page = is_main && !frame_site.empty() && frame_site == site_of(view_uri);
    const bool checked = layer_command || !policy || policy->has_app_permissions;
    allowed = same_page && (!checked || (policy && policy->allows(command, caller)));
    if (cached) decisions.store(std::move(decision_key), allowed);
  }
  if (!allowed) {
    responder.reject(refusal_message(command));
    return;
  }

  Payload payload;
  if (raw) {
    payload = RawPayload(data, data + size);
  } else {
    auto parsed = parse_page_json(std::string_view(data ? data : "", size));
    if (!parsed) {
      responder.reject("invalid arguments for command " + command + ": " + parsed.error().message);
      return;
    }
    payload = std::move(*parsed);
  }
  if (g_variant_n_children(beside_variant.get()) > 0 &&
      !put_back_beside_strings(beside_variant.get(), payload)) {
    responder.reject("malformed invocation");
    return;
  }

  if (layer_command) {
    if (!handle_layer_command(m_config, command, payload, responder)) {
      responder.reject(unknown_command_message(command));
    }
    return;
  }

  Invocation invocation{command, std::move(payload), std::move(caller), shared_from_this(),
                        std::move(responder)};
  try {
    const bool handled = m_handler && m_handler(invocation);
    if (!handled) invocation.responder.reject(unknown_command_message(command));
  } catch (const std::exception& e) {
    invocation.responder.reject(e.what());
  } catch (...) {
    invocation.responder.reject("the command failed");
  }
}

}  // namespace webapp
