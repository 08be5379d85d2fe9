#pragma once

#include <webkit2/webkit2.h>

#include "webapp/core/app_config.hpp"

namespace webapp {

// Serves the embedded assets under the application's own scheme. Requests come from pages
// and are untrusted: the handler only reads the asset table and has no side effects. Only
// the scheme's own pages may load, embed or navigate to its URLs; other web content cannot.
void register_asset_scheme(WebKitWebContext* context, const AppConfig& config);

}  // namespace webapp
