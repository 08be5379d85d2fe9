#include "webapp/core/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace webapp {
namespace {

const EmbeddedAsset* exact(std::span<const EmbeddedAsset> assets, std::string_view path) {
  const auto it = std::find_if(assets.begin(), assets.end(),
                               [&](const EmbeddedAsset& a) { return a.path == path; });
  return it == assets.end() ? nullptr : &*it;
}

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  std::string wanted(path);
  if (wanted.empty() || wanted.front() != '/') wanted.insert(wanted.begin(), '/');
  if (const auto* a = exact(assets, wanted)) return a;
  if (const auto* a = exact(assets, wanted + ".html")) return a;
  std::string dir = wanted;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (const auto* a = exact(assets, dir + "/index.html")) return a;
  return exact(assets, "/index.html");
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string plain(asset.plain_size, '\0');
  size_t size = plain.size();
  if (asset.plain_size == 0) return plain;
  const auto rc = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                          reinterpret_cast<uint8_t*>(plain.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return fail("cannot decompress the embedded asset " + std::string(asset.path));
  }
  return plain;
}

std::string content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},      {".avif", "image/avif"},
      {".ico", "image/x-icon"},     {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".xml", "application/xml"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".webmanifest", "application/manifest+json"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  for (const auto& [suffix, type] : kTypes) {
    if (ext != suffix) continue;
    std::string result(type);
    const bool text = result.starts_with("text/") || result == "application/json" ||
                      result == "image/svg+xml" || result == "application/xml" ||
                      result == "application/manifest+json";
    if (text) result += "; charset=utf-8";
    return result;
  }
  return "application/octet-stream";
}

}  // namespace webapp
