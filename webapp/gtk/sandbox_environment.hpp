#pragma once
// The environment as the web process's sandbox needs it, set before the toolkit starts.
//
// WebKit binds paths below the home, data, config and cache folders into the sandbox "if they
// exist", but bwrap only forgives a path that is missing: one below a regular file (or a
// folder it may not search) ends the web process before it starts, and with it the
// application. And WebKit cuts the web process off the network only for an X display named
// ":N"; for any other name it keeps the network, in case the X server is reached over it.

#include <optional>
#include <string>

namespace webapp {

// The data and cache homes that the environment named, where they were set aside.
struct GivenFolders {
  std::optional<std::string> data_home;
  std::optional<std::string> cache_home;
};

// Sets aside every base-folder variable (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME) whose value nothing can be looked up under, so that GLib, and so WebKit,
// take their usual fallback instead. Must run before anything asks GLib for those folders:
// GLib reads them once. The application's own data folder still follows what was given (and
// reports it as unusable): the answer says where that was.
GivenFolders set_aside_unusable_base_folders();

// Names a local X display given as "unix:N" by its equivalent ":N".
void name_local_display_plainly();

}  // namespace webapp
