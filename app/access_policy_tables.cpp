/*
 * Builds the table that says which command may be called, from which origin and in which window.
 * The list in application_commands feeds both halves: the named allow and deny permissions, and
 * the grants keyed by command. Patterns are compiled before any grant is written and the first bad
 * one returns an error, so a caller gets a whole policy or none.
 */
#include "app/access_policy_tables.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "app/identity.hpp"
#include "webapp/core/layer_commands.hpp"
#include "webapp/url/url.hpp"

namespace kelvo::app {
namespace {

// Permission names carry hyphens where commands have underscores: "tts_speak" becomes "tts-speak",
// so its permissions are "allow-tts-speak" and "deny-tts-speak".
std::string permission_suffix(std::string_view command) {
  std::string id(command);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

}  // namespace

const std::vector<std::string_view>& application_commands() {
  static const std::vector<std::string_view> commands{
      "kelvo_update_begin", "kelvo_update_chunk", "kelvo_update_install",
      "tts_available",      "tts_speak",          "tts_stop"};
  return commands;
}

webapp::Result<webapp::AccessPolicy> make_access_policy(std::string_view app_host,
                                                        std::string_view product_domain,
                                                        std::string_view dev_server_url) {
  namespace lc = webapp::layer_commands;
  webapp::AccessPolicy policy;
  policy.has_app_permissions = true;
  // The prefix is the outer loop, so the six allow permissions come before the six deny ones, each
  // half in list order.
  for (const auto prefix : {"allow-", "deny-"}) {
    for (const auto command : application_commands()) {
      webapp::Permission p{prefix + permission_suffix(command), {}, {}};
      (std::string_view(prefix) == "allow-" ? p.allow : p.deny).emplace_back(command);
      policy.permissions.push_back(std::move(p));
    }
  }

  auto window = webapp::url::Glob::compile(main_window_label);
  auto app_origin = webapp::url::compile_scope_pattern("https://" + std::string(app_host));
  auto subdomains = webapp::url::compile_scope_pattern("https://*." + std::string(product_domain));
  if (!window) return webapp::fail("invalid window pattern: " + window.error().message);
  if (!app_origin) return webapp::fail("invalid application host: " + app_origin.error().message);
  if (!subdomains) return webapp::fail("invalid product domain: " + subdomains.error().message);
  std::optional<webapp::url::UrlPattern> dev_server;
  if (!dev_server_url.empty()) {
    auto url = webapp::url::Url::parse(dev_server_url);
    if (!url) return webapp::fail("invalid KELVO_DEV_SERVER_URL: " + url.error().name);
    auto origin = webapp::url::compile_origin_pattern(*url);
    if (!origin) return webapp::fail("invalid KELVO_DEV_SERVER_URL: " + origin.error().message);
    dev_server = std::move(*origin);
  }

  // The capability: the allow permissions plus the layer's defaults (events, app information),
  // each reachable from local content, the application origin and any subdomain, in that order.
  std::vector<std::string_view> granted(application_commands());
  // `granted` is a copy, so appending these five leaves the shared static list at six; eleven
  // commands get grants.
  for (const auto c :
       {lc::kEventListen, lc::kEventUnlisten, lc::kAppName, lc::kAppVersion, lc::kAppIdentifier}) {
    granted.push_back(c);
  }
  for (const auto command : granted) {
    auto& grants = policy.allowed[std::string(command)];
    // No URL pattern marks local content. Patterns are copied rather than moved because the next
    // command needs them again: eleven commands give 33 grants, or 44 with a dev server.
    grants.push_back({std::nullopt, {*window}, {}});
    grants.push_back({*app_origin, {*window}, {}});
    grants.push_back({*subdomains, {*window}, {}});
    if (dev_server) grants.push_back({*dev_server, {*window}, {}});
  }
  return policy;
}

}  // namespace kelvo::app
