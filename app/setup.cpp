#include "app/setup.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "app/identity.hpp"
#include "bridge/desktop_bridge.hpp"
#include "commands/installer_signature.hpp"
#include "commands/update_slot.hpp"

namespace kelvo::app {

webapp::Result<webapp::PageSource, webapp::url::ParseFailure> choose_page(
    std::string_view panel_url) {
  // A byte comparison: "HTTP://..." is not a panel URL and shows the built-in page.
  if (panel_url.size() < 4 || panel_url.substr(0, 4) != "http") {
    return webapp::PageSource::asset_path("index.html");
  }
  auto parsed = webapp::url::Url::parse(panel_url);
  if (!parsed) return webapp::Unexpected<webapp::url::ParseFailure>{std::move(parsed).error()};
  return webapp::PageSource::url(parsed->href());
}

webapp::Result<CheckedStartup> check_startup_values(const StartupValues& values) {
  // Checked when the build was configured; a key that still fails here is no key at all.
  std::optional<commands::InstallerKey> installer_key;
  if (!values.update_public_key.empty()) {
    auto key = commands::parse_installer_key(values.update_public_key);
    if (!key) return webapp::fail("invalid KELVO_UPDATE_PUBLIC_KEY: " + key.error().message);
    installer_key = *key;
  }
  auto page = choose_page(values.panel_url);
  if (!page) return webapp::fail("invalid KELVO_PANEL_URL: " + page.error().name);
  return CheckedStartup{installer_key, std::move(*page)};
}

webapp::Result<void> setup(const webapp::AppHandle& app, const StartupValues& values) {
  auto checked = check_startup_values(values);
  if (!checked) return webapp::Unexpected<webapp::Error>{std::move(checked).error()};
  // First, so the record exists before any page, and so any command, can.
  app->state().manage(commands::UpdateSlot{
      checked->installer_key, values.dev_server ? commands::Installing::disabled_in_dev_server
                                                : commands::Installing::allowed});

  auto window = webapp::WindowBuilder(app, std::string(main_window_label), std::move(checked->page))
                    .title(values.window_title)
                    .inner_size(1280, 800)
                    .min_inner_size(480, 360)
                    .maximized(true)
                    .initialization_script(std::string(bridge::desktop_bridge_js), true)
                    .build();
  if (!window) return webapp::Unexpected<webapp::Error>{std::move(window).error()};
  return {};
}

}  // namespace kelvo::app
