#include "webapp/base/system_error.hpp"

#include <cstring>

namespace webapp {

std::string system_error_text(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* description = strerror_r(errnum, buffer, sizeof buffer);
  std::string text = description;
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return text;
}

}  // namespace webapp
