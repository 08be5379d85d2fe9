#pragma once

#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/core/app_config.hpp"

namespace kelvo::app {

// The build setting KELVO_HARDWARE_ACCELERATION ("auto", "on", "off") as the layer's choice.
webapp::HardwareAcceleration hardware_acceleration_setting(std::string_view setting);

// The application's configuration record: identity, page security settings, the embedded
// assets, the default window icon and the access policy for the given hosts. A dev-server
// build (`dev_server_url` not empty) also lets that page's origin call commands and turns on
// the page developers' tools: the Web Inspector and console messages on standard error. An
// inspector build (`inspector`) turns on those tools alone, for the embedded page. Compositing
// follows the build's KELVO_HARDWARE_ACCELERATION.
webapp::Result<webapp::AppConfig> make_configuration(std::string_view app_host,
                                                     std::string_view product_domain,
                                                     std::string_view dev_server_url = {},
                                                     bool inspector = false);

}  // namespace kelvo::app
