#pragma once

#include <webkit2/webkit2.h>

#include "webapp/core/app_config.hpp"

namespace webapp {

// Serves the embedded assets under the application's own scheme. Requests come from pages
// and are untrusted: the handler only reads the asset table and has no side effects. The
// scheme is local: web content can neither load nor navigate to it.
void register_asset_scheme(WebKitWebContext* context, const AppConfig& config);

}  // namespace webapp
