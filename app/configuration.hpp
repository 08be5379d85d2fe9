#pragma once

#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/core/app_config.hpp"

namespace kelvo::app {

// The application's configuration record: identity, page security settings, the embedded
// assets, the default window icon and the access policy for the given hosts.
webapp::Result<webapp::AppConfig> make_configuration(std::string_view app_host,
                                                     std::string_view product_domain);

}  // namespace kelvo::app
