// Whatever name the page sends, the cleaned name stays inside the scratch directory: one
// plain component of allowed characters, never "." or "..", and begin's checks agree with it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/installer_name.hpp"

// Cleans the raw input as a name, tests the result by itself, then derives from it what
// checked_installer_name must answer for the same raw name. A mismatch aborts, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = kelvo::commands::clean_installer_name(name);

  if (cleaned.size() > name.size()) std::abort();
  for (const char ch : cleaned) {
    const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                         (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_';
    if (!allowed) std::abort();
  }
  // Emptiness is tested first because front() and back() are undefined on an empty string.
  if (!cleaned.empty() && (cleaned.front() == '.' || cleaned.back() == '.')) std::abort();
  if (kelvo::commands::clean_installer_name(cleaned) != cleaned) std::abort();
  // Only the last component counts.
  const auto separator = name.find_last_of("/\\");
  // Without a separator, npos + 1 would wrap to 0 and compare the whole name with itself. For
  // "a/b\c.deb" the part compared is "c.deb".
  if (separator != std::string_view::npos &&
      kelvo::commands::clean_installer_name(name.substr(separator + 1)) != cleaned) {
    std::abort();
  }

  const auto checked = kelvo::commands::checked_installer_name(name);
  const bool fits = !cleaned.empty() && cleaned.size() <= kelvo::commands::kMaxInstallerNameBytes;
  const bool known = kelvo::commands::installer_kind_of(cleaned).has_value();
  if (checked.has_value() != (fits && known)) std::abort();
  if (checked && checked->file != cleaned) std::abort();
  if (checked && checked->kind != kelvo::commands::installer_kind_of(cleaned)) std::abort();
  // When a name fails the size test and has no known kind either, the size message must win.
  if (!checked &&
      checked.error().message != (fits ? "unsupported installer kind" : "bad installer name")) {
    std::abort();
  }
  if (checked && (checked->file == "." || checked->file == "..")) std::abort();
  return 0;
}
