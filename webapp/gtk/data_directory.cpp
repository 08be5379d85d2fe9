#include "webapp/gtk/data_directory.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "webapp/base/gobject_ptr.hpp"
#include "webapp/base/system_error.hpp"

namespace webapp {
namespace {

// Creates `path` and its parents; returns 0 or the errno of the failure.
int make_directory(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return errno;
  if (access(path.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

std::string join(const char* base, const std::string& name) {
  GCharPtr path(g_build_filename(base, name.c_str(), nullptr));
  return path.get();
}

}  // namespace

std::optional<DataDirectories> prepare_data_directories(const std::string& identifier,
                                                        const std::string& data_home,
                                                        const std::string& cache_home) {
  DataDirectories dirs{join(data_home.c_str(), identifier), join(cache_home.c_str(), identifier)};
  if (const int err = make_directory(dirs.data); err != 0) {
    std::fprintf(stderr,
                 "cannot use the data folder %s: %s; cookies and local storage will not be kept\n",
                 dirs.data.c_str(), system_error_text(err).c_str());
    return std::nullopt;
  }
  // A cache that cannot be created only costs speed; WebKit copes without it.
  (void)make_directory(dirs.cache);
  return dirs;
}

}  // namespace webapp
