// The shell's entry. It reads no argument, variable or file of its own: everything was
// decided when it was built.

#include <cstdio>
#include <string>

#include "app/identity.hpp"
#include "app/shell.hpp"
#include "kelvo/build_settings.hpp"
#include "kelvo/dev_server.hpp"

int main() {
  // A dev-server build loads the development server's page in place of the panel, and says
  // so before anything else, so that such a build is never mistaken for a release.
  const bool dev_server = !kelvo::build::dev_server_url.empty();
  if (dev_server) {
    std::fprintf(stderr,
                 "kelvo-wellbeing: a dev-server build: it shows %s with developer tools on, "
                 "and installs no update\n",
                 std::string(kelvo::build::dev_server_url).c_str());
    std::fflush(stderr);
  }
  const std::string_view page = dev_server ? kelvo::build::dev_server_url : kelvo::build::panel_url;
  return kelvo::app::run_shell({std::string(page), std::string(kelvo::app::window_title),
                                std::string(kelvo::build::update_public_key), dev_server});
}
