#pragma once
// File names for downloads. The name a download suggests comes from the page or the server
// and is untrusted: it may carry a path, a hidden-file dot or nothing at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace webapp {

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The suggested name made safe to create in the download folder: its last path component,
// without leading dots, cut to fit a file name; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The `n`th candidate for a safe name: the name itself for 0, otherwise "stem (n).ext"
// ("report (2).pdf", "README (1)"), still within a file name's length.
std::string numbered_download_name(std::string_view safe_name, unsigned n);

}  // namespace webapp
