// Every decoder this processor runs must give exactly the scalar reference's answer: the
// same bytes, or "bad base64" for the same texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands/base64_lenient.hpp"

using kelvo::commands::Base64Impl;

namespace {

void check(std::string_view text) {
  static const std::vector<Base64Impl> impls = kelvo::commands::supported_base64_impls();
  const auto want = kelvo::commands::decode_base64_lenient(text, Base64Impl::scalar);
  if (want && want->size() > text.size() / 4 * 3 + 2) std::abort();
  for (const auto impl : impls) {
    const auto got = kelvo::commands::decode_base64_lenient(text, impl);
    if (got.has_value() != want.has_value()) std::abort();
    if (got && (got->size() != want->size() ||
                std::memcmp(got->data(), want->data(), want->size()) != 0)) {
      std::abort();
    }
    if (!got && got.error().message != "bad base64") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // Most real chunks are long clean runs: also try the input behind a clean prefix long
  // enough for the widest blocks, so odd bytes land at every block offset.
  if (size > 0) {
    std::string padded(160 + data[0] % 32, 'A');
    padded.append(text.substr(1));
    check(padded);
  }
  return 0;
}
