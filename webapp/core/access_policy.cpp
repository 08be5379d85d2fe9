#include "webapp/core/access_policy.hpp"

#include <algorithm>

namespace webapp {
namespace {

bool any_matches(const std::vector<url::Glob>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(),
                     [&](const url::Glob& g) { return g.matches(label); });
}

bool grant_matches(const Grant& grant, const Caller& caller) {
  const bool labels = any_matches(grant.windows, caller.window_label) ||
                      any_matches(grant.webviews, caller.webview_label);
  if (!labels) return false;
  // Local content is only what the application serves itself; a remote pattern never
  // matches it, and a local grant never matches a remote page.
  if (!grant.remote) return caller.local;
  return !caller.local && grant.remote->test(caller.url);
}

bool some_grant_matches(const std::map<std::string, std::vector<Grant>, std::less<>>& table,
                        std::string_view command, const Caller& caller) {
  const auto it = table.find(command);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return grant_matches(g, caller); });
}

}  // namespace

bool AccessPolicy::allows(std::string_view command, const Caller& caller) const {
  if (some_grant_matches(denied, command, caller)) return false;
  return some_grant_matches(allowed, command, caller);
}

std::string refusal_message(std::string_view command) {
  // The page called the layer's own commands by their API names, not the channel's.
  std::string text = "Command ";
  text += layer_commands::page_facing_name(command);
  text += " not allowed by ACL";
  return text;
}

}  // namespace webapp
