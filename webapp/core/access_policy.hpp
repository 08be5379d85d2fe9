#pragma once
// The command access policy: which pages, in which windows, may call which commands. It is
// data, fixed when the application is built, and the layer applies it to every invocation
// before the command handler sees it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/core/caller.hpp"
#include "webapp/core/layer_commands.hpp"
#include "webapp/url/glob.hpp"
#include "webapp/url/url_pattern.hpp"

namespace webapp {

// A named permission of the application's permission list.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// One way a command may be reached.
struct Grant {
  // No pattern: the application's own embedded content. A pattern: remote pages whose
  // current URL it matches.
  std::optional<url::UrlPattern> remote;
  std::vector<url::Glob> windows;
  std::vector<url::Glob> webviews;
};

struct AccessPolicy {
  std::vector<Permission> permissions;
  // Command name → grants, in the order they were resolved.
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  // The application brings permissions of its own, so its commands are subject to the check.
  bool has_app_permissions = false;

  // True when some grant for `command` matches the caller and no denial does.
  bool allows(std::string_view command, const Caller& caller) const;
};

// The answer a refused page receives: "Command <name> not allowed by ACL", with the layer's
// own commands named as the page API calls them ("app.getName").
std::string refusal_message(std::string_view command);

}  // namespace webapp
