// The shell's entry. It reads no argument, variable or file of its own: everything was
// decided when it was built.

#include <csignal>

#include "app/identity.hpp"
#include "app/shell.hpp"
#include "kelvo/build_settings.hpp"

int main() {
  // A file-size limit should fail the write that crosses it (the page hears the error and can
  // retry), not kill the shell. Child processes get the default back.
  std::signal(SIGXFSZ, SIG_IGN);
  return kelvo::app::run_shell(
      {std::string(kelvo::build::panel_url), std::string(kelvo::app::window_title)});
}
