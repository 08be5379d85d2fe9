#pragma once

#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"
#include "webapp/core/access_policy.hpp"

namespace kelvo::app {

// The six commands pages may call, in the order of the permission list.
const std::vector<std::string_view>& application_commands();

// The resolved access policy: an allow and a deny permission per command, and one capability
// granting the allow permissions (and the layer's own defaults) to the window "main" for the
// application's own content, the application origin and any HTTPS subdomain of the product
// domain. A dev-server build also grants them to the exact origin (scheme, host, port) of
// `dev_server_url`, after the others; empty: no other origin.
webapp::Result<webapp::AccessPolicy> make_access_policy(std::string_view app_host,
                                                        std::string_view product_domain,
                                                        std::string_view dev_server_url = {});

}  // namespace kelvo::app
