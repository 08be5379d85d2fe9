#include "webapp/gtk/sandbox_environment.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace webapp {
namespace {

// Whether every path below `folder` is either there or plainly missing (ENOENT), which is
// all bwrap copes with. A relative value is never one: the XDG base-directory rules say to
// ignore it, and bwrap cannot bind it anyway.
bool can_look_under(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return false;
  struct stat st = {};
  return stat((folder + "/.").c_str(), &st) == 0 || errno == ENOENT;
}

// The value of `name` when it is set, non-empty and unusable, after unsetting it.
std::optional<std::string> set_aside(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || can_look_under(value)) return std::nullopt;
  std::string given = value;
  unsetenv(name);
  return given;
}

bool unset_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return !value || !*value;
}

}  // namespace

GivenFolders set_aside_unusable_base_folders() {
  // Without HOME, GLib takes the home folder from the user database.
  const auto home = set_aside("HOME");
  GivenFolders given{set_aside("XDG_DATA_HOME"), set_aside("XDG_CACHE_HOME")};
  (void)set_aside("XDG_CONFIG_HOME");
  // Unset data and cache homes default to folders in the home folder that was given.
  if (home && !given.data_home && unset_or_empty("XDG_DATA_HOME"))
    given.data_home = *home + "/.local/share";
  if (home && !given.cache_home && unset_or_empty("XDG_CACHE_HOME"))
    given.cache_home = *home + "/.cache";
  return given;
}

void name_local_display_plainly() {
  const char* display = std::getenv("DISPLAY");
  if (!display || std::strncmp(display, "unix:", 5) != 0) return;
  if (display[5] < '0' || display[5] > '9') return;
  const std::string plain(display + 4);  // from the colon on
  setenv("DISPLAY", plain.c_str(), 1);
}

}  // namespace webapp
