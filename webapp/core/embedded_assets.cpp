/*
 * Turns a page's request path into an embedded asset, and an asset into its plain bytes and
 * content type. The path is decoded first, then tried against the stored names, from the path
 * itself down to the root page; a path that is refused in decoding goes straight to that page.
 * Unpacking and typing work separately on the asset found, and a type recorded in the asset wins
 * over one derived from its extension.
 */
#include "webapp/core/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "webapp/base/utf8.hpp"
#include "webapp/url/percent_encoding.hpp"

namespace webapp {
namespace {

const EmbeddedAsset* exact(std::span<const EmbeddedAsset> assets, std::string_view path) {
  const auto it = std::find_if(assets.begin(), assets.end(),
                               [&](const EmbeddedAsset& a) { return a.path == path; });
  // The pointer refers into the caller's table, so it is good only as long as that table.
  return it == assets.end() ? nullptr : &*it;
}

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  std::string wanted(path);
  if (wanted.empty() || wanted.front() != '/') wanted.insert(wanted.begin(), '/');
  if (const auto* a = exact(assets, wanted)) return a;
  if (const auto* a = exact(assets, wanted + ".html")) return a;
  // With its trailing slashes gone, "/docs/" leads to "/docs/index.html", and "/" shrinks to an
  // empty string and leads to "/index.html".
  std::string dir = wanted;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (const auto* a = exact(assets, dir + "/index.html")) return a;
  return exact(assets, "/index.html");
}

std::optional<std::string> decode_request_path(std::string_view path) {
  // Each decoded byte takes at most three bytes as sent.
  if (path.size() > 3 * kMaxAssetPathBytes) return std::nullopt;
  std::string decoded;
  decoded.reserve(path.size());
  // Segment by segment, so that a "/" the page encoded stays distinguishable from a separator.
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const auto raw =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    const std::string segment = url::percent_decode(raw);
    // Checked after decoding, so "%2e%2e" is refused like "..", while "%252F" decodes to the plain
    // text "%2F" and passes.
    if (segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos ||
        segment == "." || segment == "..") {
      return std::nullopt;
    }
    decoded += segment;
    if (slash == std::string_view::npos) break;
    decoded += '/';
    start = slash + 1;
  }
  // The first limit leaves room for escapes: 5000 plain letters pass it but fail here. UTF-8 is
  // judged on the decoded bytes, since escapes can produce any byte.
  if (decoded.size() > kMaxAssetPathBytes || !is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

const EmbeddedAsset* find_requested_asset(std::span<const EmbeddedAsset> assets,
                                          std::string_view request_path) {
  const auto decoded = decode_request_path(request_path);
  // Nothing is stored under such a name, so only the lookup's last step can answer.
  if (!decoded) return exact(assets, "/index.html");
  return find_asset(assets, *decoded);
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string plain(asset.plain_size, '\0');
  size_t size = plain.size();
  // An empty asset is answered without the decoder, so its compressed bytes are not looked at.
  if (asset.plain_size == 0) return plain;
  // `size` goes in as the room in the buffer and comes back as the number of bytes written, so
  // output shorter than the recorded size fails too, and output that does not fit makes the
  // decoder report an error.
  const auto rc = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                          reinterpret_cast<uint8_t*>(plain.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return fail("cannot decompress the embedded asset " + std::string(asset.path));
  }
  return plain;
}

std::string with_text_charset(std::string type) {
  // Without a slash, find gives npos and adding 1 wraps to 0, so the whole string counts as the
  // subtype.
  const auto subtype = std::string_view(type).substr(type.find('/') + 1);
  const bool text = type.starts_with("text/") || subtype == "json" || subtype == "xml" ||
                    subtype == "javascript" || subtype.ends_with("+json") ||
                    subtype.ends_with("+xml");
  // A type that already carries a parameter is left as it is.
  if (text && type.find(';') == std::string::npos) type += "; charset=utf-8";
  return type;
}

std::string web_content_type(std::string_view path) {
  // The web's own answers: where the desktop's database names another type ("audio/x-wav",
  // "application/javascript", an office format for ".otf") or none (".wasm", ".map").
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".cjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".apng", "image/apng"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".xml", "application/xml"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wav", "audio/wav"},
      {".weba", "audio/webm"},
      {".opus", "audio/ogg"},
      {".ts", "video/mp2t"},
      {".webmanifest", "application/manifest+json"},
      {".vtt", "text/vtt"},
  }};
  // Cutting to the last component first keeps a dot in a folder name from counting: "/v1.2/readme"
  // has no extension.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  // Only A to Z are lowered, whatever the locale, so "LOGO.PNG" finds ".png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return with_text_charset(std::string(type));
  }
  return {};
}

std::string content_type_for_path(std::string_view path) {
  auto type = web_content_type(path);
  return type.empty() ? "application/octet-stream" : type;
}

std::string content_type_of(const EmbeddedAsset& asset) {
  return asset.content_type.empty() ? content_type_for_path(asset.path)
                                    : std::string(asset.content_type);
}

}  // namespace webapp
