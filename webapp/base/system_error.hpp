#pragma once

#include <string>

namespace webapp {

// The operating system's description of an error number in the form pages are shown:
// "No such file or directory (os error 2)". Built here and nowhere else.
std::string system_error_text(int errnum);

}  // namespace webapp
