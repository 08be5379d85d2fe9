#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/installer_signature.hpp"
#include "webapp/base/result.hpp"
#include "webapp/core/app_services.hpp"
#include "webapp/gtk/window.hpp"
#include "webapp/url/url.hpp"

namespace kelvo::app {

// The start-up values the entry hands to the setup step.
struct StartupValues {
  std::string panel_url;
  std::string window_title;
  // The base64 line of the minisign public key installers must be signed with; empty when
  // the build carries none (any installer is then started, as it always was).
  std::string update_public_key;
  // A dev-server build: the page comes from a local port, so install starts nothing.
  bool dev_server = false;
};

// The page the window shows: the panel URL in its parsed, normalised form when it starts with
// the bytes "http", else the built-in page. A panel URL that starts so but does not parse
// fails with the parser's name for the failure.
webapp::Result<webapp::PageSource, webapp::url::ParseFailure> choose_page(
    std::string_view panel_url);

// The start-up values, checked: the installer key parsed, the page chosen.
struct CheckedStartup {
  std::optional<commands::InstallerKey> installer_key;
  webapp::PageSource page;
};

// Parses the public key (when there is one) and chooses the page. Fails with the report the
// shell prints before it ends with status 1: "invalid KELVO_UPDATE_PUBLIC_KEY: <why>" or
// "invalid KELVO_PANEL_URL: <the parser's name for the failure>".
webapp::Result<CheckedStartup> check_startup_values(const StartupValues& values);

// Registers the update download record (with the installer key, when there is one), chooses
// the page and creates the window "main" with the desktop bridge script. Values that
// check_startup_values refuses fail with its report, and nothing is registered.
webapp::Result<void> setup(const webapp::AppHandle& app, const StartupValues& values);

}  // namespace kelvo::app
