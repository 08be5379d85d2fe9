#pragma once
// Looking up and unpacking the application's embedded assets.

#include <span>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"
#include "webapp/core/app_config.hpp"

namespace webapp {

// The asset a request path names: the path itself, then path + ".html", then
// path + "/index.html", and finally "/index.html", so every path of the application's
// origin answers with a page. Null only when the table has no "/index.html" either.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The stored bytes, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type a path's extension gives ("text/html" for ".html"); text types carry
// "; charset=utf-8". Unknown extensions are "application/octet-stream".
std::string content_type_for_path(std::string_view path);

}  // namespace webapp
