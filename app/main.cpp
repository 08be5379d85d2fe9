// The shell's entry. It reads no argument, variable or file of its own: everything was
// decided when it was built.

#include <string>

#include "app/identity.hpp"
#include "app/shell.hpp"
#include "kelvo/build_settings.hpp"
#include "kelvo/dev_server.hpp"

int main() {
  // A dev-server build loads the development server's page in place of the panel.
  const std::string_view page =
      kelvo::build::dev_server_url.empty() ? kelvo::build::panel_url : kelvo::build::dev_server_url;
  return kelvo::app::run_shell({std::string(page), std::string(kelvo::app::window_title),
                                std::string(kelvo::build::update_public_key)});
}
