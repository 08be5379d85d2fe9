#pragma once
// The read-only record an application is built from: identity, page security settings,
// embedded assets, the window icon and the access policy. Fixed before the application is
// built and never changed afterwards, so any thread may read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webapp/core/graphics_acceleration.hpp"
#include "webapp/core/semver.hpp"

namespace webapp {

struct AccessPolicy;

struct AppIdentity {
  std::string product_name;
  SemVer version;
  std::string identifier;  // reverse domain name; also names the persistent data folder
};

// One file of the embedded assets, stored Brotli-compressed.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> compressed;
  std::size_t plain_size = 0;
  // Decided when the asset was embedded ("text/javascript; charset=utf-8"); empty: by its
  // extension when served.
  std::string_view content_type = {};
};

// An image already decoded to 8-bit RGBA with straight alpha, rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;
};

struct SecuritySettings {
  // A Content-Security-Policy header for embedded pages; none when empty.
  std::optional<std::string> content_security_policy;
  // Install the page-side API global in the application's pages.
  bool global_api = true;
};

// Help for the page's own developers. Every option is off unless the application turns it on,
// and a build meant for users turns none on.
struct DeveloperOptions {
  // The Web Inspector: "Inspect Element" in the page's context menu.
  bool inspector = false;
  // WebKit writes each console message of a page to standard error, with its URL, line and
  // column. It writes nothing while the application runs without its persistent data folder.
  bool console_messages = false;
};

struct AppConfig {
  AppIdentity identity;
  SecuritySettings security;
  DeveloperOptions developer;
  // Whether pages are composited with GL. `automatic` turns compositing off where GL would be
  // a software renderer, and leaves the engine's default elsewhere.
  HardwareAcceleration hardware_acceleration = HardwareAcceleration::automatic;
  // The name of the page global that carries the page-side API (`window.<name>.invoke`).
  std::string page_api_global = "__WEBAPP__";
  // The application's own scheme; pages it serves count as local content.
  std::string asset_scheme = "webapp";
  std::vector<EmbeddedAsset> assets;
  std::optional<RgbaImage> default_window_icon;
  // Applied to every invocation before the command handler sees it; without one, only the
  // layer's own commands exist and they are refused.
  std::shared_ptr<const AccessPolicy> access_policy;
};

}  // namespace webapp
