#include "webapp/core/download_name.hpp"

namespace webapp {
namespace {

constexpr std::string_view kFallbackName = "download";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `limit` bytes of `text` or fewer, never ending inside a UTF-8 sequence.
std::string_view cut_to(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

// Where the extension starts (its dot), or npos. A name made safe never starts with a dot.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

// stem + suffix + extension in at most kMaxFileNameBytes: the stem gives way first, then a
// long extension.
std::string fit(std::string_view name, std::string_view suffix) {
  std::size_t dot = extension_start(name);
  std::string_view stem = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (suffix.size() + extension.size() >= kMaxFileNameBytes) {
    stem = name;
    extension = {};
  }
  std::string out(cut_to(stem, kMaxFileNameBytes - suffix.size() - extension.size()));
  if (out.empty() && extension.empty()) out = kFallbackName;
  out += suffix;
  out += extension;
  return out;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  if (const auto slash = suggested.rfind('/'); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  while (!suggested.empty() && suggested.front() == '.') suggested.remove_prefix(1);
  if (suggested.empty()) return std::string(kFallbackName);
  return fit(suggested, {});
}

std::string numbered_download_name(std::string_view safe_name, unsigned n) {
  if (n == 0) return std::string(safe_name);
  return fit(safe_name, " (" + std::to_string(n) + ")");
}

}  // namespace webapp
