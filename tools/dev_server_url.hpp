#pragma once
// The development server address a dev-server build loads in place of the panel page.

#include <string>
#include <string_view>

#include "webapp/base/result.hpp"

namespace kelvo::tools {

// `text` parsed by our URL parser, in its normalised form, when it is an http or https URL;
// otherwise the reason it is not one: the parser's name for the failure, or what is wrong
// with the scheme.
webapp::Result<std::string> check_dev_server_url(std::string_view text);

// The C++ header that gives the program the checked address as
// `kelvo::build::dev_server_url`.
std::string dev_server_header(std::string_view checked_url);

}  // namespace kelvo::tools
