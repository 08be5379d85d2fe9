// The shell's entry. It reads no argument, variable or file of its own: everything was
// decided when it was built.

#include <string>

#include "app/identity.hpp"
#include "app/shell.hpp"
#include "kelvo/build_settings.hpp"

int main() {
  return kelvo::app::run_shell(
      {std::string(kelvo::build::panel_url), std::string(kelvo::app::window_title)});
}
