#pragma once
// Commands the layer itself serves to pages (events and application information). They pass
// the same access check as the application's commands, under the layer's default permissions.

#include <string_view>

namespace webapp::layer_commands {

inline constexpr std::string_view kEventListen = "webapp:event|listen";
inline constexpr std::string_view kEventUnlisten = "webapp:event|unlisten";
inline constexpr std::string_view kAppName = "webapp:app|name";
inline constexpr std::string_view kAppVersion = "webapp:app|version";
inline constexpr std::string_view kAppIdentifier = "webapp:app|identifier";

// The name a page wrote for one of the layer's commands ("app.getName"), for messages meant
// for the page; any other name as it is.
constexpr std::string_view page_facing_name(std::string_view command) {
  if (command == kAppName) return "app.getName";
  if (command == kAppVersion) return "app.getVersion";
  if (command == kAppIdentifier) return "app.getIdentifier";
  if (command == kEventListen) return "event.listen";
  // The page calls the function that event.listen resolved with.
  if (command == kEventUnlisten) return "unlisten";
  return command;
}

// Names of the messages between the web-process extension and the UI process.
inline constexpr std::string_view kInvokeMessage = "webapp.invoke";
inline constexpr std::string_view kEventMessage = "webapp.event";

}  // namespace webapp::layer_commands
