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

// Names of the messages between the web-process extension and the UI process.
inline constexpr std::string_view kInvokeMessage = "webapp.invoke";
inline constexpr std::string_view kEventMessage = "webapp.event";

}  // namespace webapp::layer_commands
