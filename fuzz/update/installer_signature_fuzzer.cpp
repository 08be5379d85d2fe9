// Whatever text the page sends as an installer's signature, reading it never crashes, and
// what is accepted has the shape minisign gives it: a trusted comment without line ends or
// NUL bytes that fits minisign's line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/installer_signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto signature = kelvo::commands::parse_installer_signature(text);
  if (!signature) return 0;
  const auto& comment = signature->trusted_comment;
  if (comment.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  if (comment.size() > 8191 - 18) std::abort();
  if (text.size() < 4) std::abort();
  return 0;
}
