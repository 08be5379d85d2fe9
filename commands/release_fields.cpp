#include "commands/release_fields.hpp"

#include <array>
#include <optional>
#include <string>

namespace kelvo::commands {
namespace {

constexpr std::array<std::string_view, 3> kKeys = {"file", "product", "version"};

}  // namespace

webapp::Result<void> check_release_fields(std::string_view trusted_comment,
                                          const ReleaseExpectation& expected) {
  // The value of each known key, in kKeys' order.
  std::array<std::optional<std::string_view>, kKeys.size()> values;
  for (std::size_t start = 0; start <= trusted_comment.size();) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    const std::string_view field = trusted_comment.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, colon);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key != kKeys[i]) continue;
      // Two values would leave it to the reader which one counts: none does.
      if (values[i]) {
        return webapp::fail("installer signature names its " + std::string(key) + " twice");
      }
      values[i] = field.substr(colon + 1);
    }
  }
  const auto& [file, product, version] = values;

  if (!file) return webapp::fail("installer signature names no file");
  if (*file != expected.file) return webapp::fail("installer signature is for another file");
  if (!product) return webapp::fail("installer signature names no product");
  if (*product != expected.product) {
    return webapp::fail("installer signature is for another product");
  }
  if (!version || version->empty()) return webapp::fail("installer signature carries no version");
  const auto release = webapp::SemVer::parse(*version);
  if (!release) return webapp::fail("installer signature carries an invalid version");
  // Never back, never sideways: an older release may carry the very fault the newer fixed.
  if (webapp::compare_precedence(*release, expected.running) <= 0) {
    return webapp::fail("installer is not newer than this version");
  }
  return {};
}

}  // namespace kelvo::commands
