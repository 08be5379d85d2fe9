#pragma once

#include <string_view>

namespace kelvo::bridge {

// The desktop bridge script, with the product domain written in at build time.
extern const std::string_view desktop_bridge_js;

}  // namespace kelvo::bridge
