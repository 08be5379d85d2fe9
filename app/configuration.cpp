/*
 * Fills the record the shell is built from, out of identity constants, build settings, embedded
 * data and the access policy for the given hosts. Parsing the version and making the policy can
 * both fail, and either returns at once, so no half-filled record gets out. Compositing is read
 * from the build settings directly, while the hosts, dev server and inspector choice come from the
 * caller.
 */
#include "app/configuration.hpp"

#include <span>
#include <string>

#include "app/access_policy_tables.hpp"
#include "app/identity.hpp"
#include "kelvo/build_settings.hpp"

namespace kelvo::assets {
extern const std::span<const webapp::EmbeddedAsset> embedded_assets;
}
namespace kelvo::icons {
extern const webapp::RgbaImage window_icon;
}

namespace kelvo::app {

// Matching is exact and cannot fail: "auto", an empty string or "ON" all give automatic.
webapp::HardwareAcceleration hardware_acceleration_setting(std::string_view setting) {
  if (setting == "on") return webapp::HardwareAcceleration::always;
  if (setting == "off") return webapp::HardwareAcceleration::never;
  return webapp::HardwareAcceleration::automatic;
}

webapp::Result<webapp::AppConfig> make_configuration(std::string_view app_host,
                                                     std::string_view product_domain,
                                                     std::string_view dev_server_url,
                                                     bool inspector) {
  webapp::AppConfig config;
  auto semver = webapp::SemVer::parse(version);
  if (!semver) return webapp::fail("invalid version: " + semver.error().message);
  config.identity = {std::string(product_name), std::move(*semver), std::string(identifier)};
  // No Content-Security-Policy of our own: remote pages keep their server's, and the
  // built-in page needs none.
  config.security.content_security_policy.reset();
  config.security.global_api = true;
  // Only a dev-server or inspector build, neither ever installed, helps the page's developers.
  const bool developer_tools = !dev_server_url.empty() || inspector;
  config.developer.inspector = developer_tools;
  config.developer.console_messages = developer_tools;
  config.hardware_acceleration = hardware_acceleration_setting(build::hardware_acceleration);
  config.page_api_global = page_api_global;
  config.asset_scheme = asset_scheme;
  config.assets.assign(assets::embedded_assets.begin(), assets::embedded_assets.end());
  config.default_window_icon = icons::window_icon;
  auto policy = make_access_policy(app_host, product_domain, dev_server_url);
  // The policy's own message, such as one starting "invalid product domain: ", passes on
  // unchanged.
  if (!policy) return webapp::Unexpected<webapp::Error>{std::move(policy).error()};
  // Held through a pointer to const, so copies of the configuration share one policy and none can
  // change it that way.
  config.access_policy = std::make_shared<const webapp::AccessPolicy>(std::move(*policy));
  return config;
}

}  // namespace kelvo::app
