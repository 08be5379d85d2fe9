/*
 * Turns window sizes into text for the tests' failure messages.
 */
#include "tests/shell/window_probe.hpp"

namespace kelvo::shell_test {

std::ostream& operator<<(std::ostream& out, const Size& size) {
  return out << size.width << "x" << size.height;
}

// Tests presence, not value: a zero size still gives "0x0".
std::string size_text(const std::optional<Size>& size) {
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "no window";
}

}  // namespace kelvo::shell_test
