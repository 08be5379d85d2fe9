#pragma once
// Looking up and unpacking the application's embedded assets.

#include <optional>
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

// The stored name a request path stands for: the path as sent, percent-decoded once. None when
// it names no stored file whatever the table holds: its decoding is not UTF-8, or holds a NUL,
// or a "/" that was encoded inside a segment ("%2F"), or a "." or ".." segment, or it is longer
// than kMaxAssetPathBytes. Request paths come from pages and are untrusted.
std::optional<std::string> decode_request_path(std::string_view path);
inline constexpr std::size_t kMaxAssetPathBytes = 4096;

// The asset a request path (percent-encoded, as sent) names: find_asset of its decoding, so the
// lookup stays an exact match against the stored names; a path that decodes to nothing a file
// could be called gets what any unknown path gets.
const EmbeddedAsset* find_requested_asset(std::span<const EmbeddedAsset> assets,
                                          std::string_view request_path);

// The stored bytes, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The content type the web expects for a path's extension where it needs a specific one
// ("text/javascript" for ".js", "application/wasm", "font/otf" …), with "; charset=utf-8" on
// text types; empty for other extensions. The build records it in the asset table before it
// asks the desktop's type database.
std::string web_content_type(std::string_view path);

// `type` with "; charset=utf-8" when it is text: text/*, JSON, XML, JavaScript.
std::string with_text_charset(std::string type);

// For tables without recorded types: web_content_type, or "application/octet-stream".
std::string content_type_for_path(std::string_view path);

// What a response for `asset` carries: its recorded type, or content_type_for_path.
std::string content_type_of(const EmbeddedAsset& asset);

}  // namespace webapp
