#pragma once
// The installer's file name as the page gives it, made safe to use inside the scratch
// directory, and the installer kinds the shell knows how to hand off.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"

namespace kelvo::commands {

enum class InstallerKind { exe, msi, appimage, deb };

inline constexpr std::size_t kMaxInstallerNameBytes = 128;

// Keeps the part after the last "/" or "\", then only ASCII letters, digits, "-", "." and
// "_", then strips every leading and trailing ".". The result names no directory and
// cannot be "." or "..".
std::string clean_installer_name(std::string_view name);

// The kind whose suffix `name` ends with, ignoring ASCII case. Suffixes are tried in the
// order .exe, .msi, .appimage, .deb.
std::optional<InstallerKind> installer_kind_of(std::string_view name);

// A cleaned installer name and the kind its suffix makes it.
struct InstallerName {
  std::string file;
  InstallerKind kind;
};

// Cleans `name` and checks it: "bad installer name" when the cleaned name is empty or longer
// than 128 bytes, "unsupported installer kind" when it has none of the known suffixes.
webapp::Result<InstallerName> checked_installer_name(std::string_view name);

// A copy with ASCII A-Z lower-cased; every other byte is kept.
std::string ascii_lower(std::string_view text);

}  // namespace kelvo::commands
