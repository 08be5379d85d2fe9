#include "app/shell.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/configuration.hpp"
#include "commands/dispatcher.hpp"
#include "kelvo/build_settings.hpp"
#include "kelvo/dev_server.hpp"
#include "webapp/gtk/app.hpp"

namespace kelvo::app {
namespace {

[[noreturn]] void fatal(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// The extension sits at a fixed place relative to the executable, in the build tree as after
// installation, so no environment variable is needed to find it.
std::string extension_directory() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string exe(buffer, static_cast<size_t>(n));
  const auto slash = exe.rfind('/');
  const std::string bindir = slash == std::string::npos ? "." : exe.substr(0, slash);
  return bindir + "/" + std::string(build::extension_directory_from_executable);
}

}  // namespace

int run_shell(const StartupValues& values,
              const std::function<void(const webapp::AppHandle&)>& after_setup) {
  // A file-size limit should fail the write that crosses it (the page hears the error and can
  // retry), not kill the shell. Child processes get the default back.
  std::signal(SIGXFSZ, SIG_IGN);

  auto config = make_configuration(build::app_host, build::product_domain, build::dev_server_url,
                                   build::inspector);
  if (!config) fatal("error while running kelvo desktop shell: " + config.error().message);
  // The setup step checks them again; refused, they end the shell here with their report.
  if (auto checked = check_startup_values(values); !checked) fatal(checked.error().message);

  auto app = webapp::App::builder()
                 .config(std::move(*config))
                 .invoke_handler(commands::dispatch_invocation)
                 .setup([values, after_setup](const webapp::AppHandle& handle) {
                   auto done = setup(handle, values);
                   if (done && after_setup) after_setup(handle);
                   return done;
                 })
                 .web_extensions_directory(extension_directory())
                 .automation(build::automation)
                 .build();
  if (!app) {
    const auto& error = app.error();
    fatal(error.toolkit ? error.description
                        : "error while running kelvo desktop shell: " + error.description);
  }
  return app->run();
}

}  // namespace kelvo::app
