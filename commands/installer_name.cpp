/*
 * Reduces a file name sent by the page to a plain one and picks the installer kind from its
 * suffix. Cleaning comes first, and the length and suffix are then judged on the cleaned text, so
 * the name handed back is the very one that passed. No state is kept and the disk is not touched.
 */
#include "commands/installer_name.hpp"

#include <array>
#include <utility>

namespace kelvo::commands {
namespace {

bool kept_in_name(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '.' || ch == '_';
}

// Suffixes must be lower case here: they are compared with a lower-cased name.
constexpr std::array<std::pair<std::string_view, InstallerKind>, 4> kKinds{{
    {".exe", InstallerKind::exe},
    {".msi", InstallerKind::msi},
    {".appimage", InstallerKind::appimage},
    {".deb", InstallerKind::deb},
}};

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return lower;
}

std::string clean_installer_name(std::string_view name) {
  // A Windows page may send "C:\Users\me\Setup 2.0.EXE"; both separators count.
  const auto separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string cleaned;
  cleaned.reserve(name.size());
  for (const char ch : name) {
    if (kept_in_name(ch)) cleaned.push_back(ch);
  }
  // Trimmed after the filter, which can expose a dot: "~.setup.exe." becomes ".setup.exe.", then
  // "setup.exe". A bare ".exe" becomes "exe" and so matches no kind.
  const auto first = cleaned.find_first_not_of('.');
  // Nothing but dots, or nothing at all; substr would throw on npos.
  if (first == std::string::npos) return {};
  const auto last = cleaned.find_last_not_of('.');
  return cleaned.substr(first, last - first + 1);
}

std::optional<InstallerKind> installer_kind_of(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& [suffix, kind] : kKinds) {
    if (lower.ends_with(suffix)) return kind;
  }
  return std::nullopt;
}

webapp::Result<InstallerName> checked_installer_name(std::string_view name) {
  std::string cleaned = clean_installer_name(name);
  if (cleaned.empty() || cleaned.size() > kMaxInstallerNameBytes) {
    return webapp::fail("bad installer name");
  }
  const auto kind = installer_kind_of(cleaned);
  if (!kind) return webapp::fail("unsupported installer kind");
  return InstallerName{std::move(cleaned), *kind};
}

}  // namespace kelvo::commands
