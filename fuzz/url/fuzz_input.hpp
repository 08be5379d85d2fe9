#pragma once
// Splitting a fuzzer's bytes into the pieces a target needs: a leading selector byte, then
// fields separated by "\n". The seed corpus is written in the same shape.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace url_fuzz {

struct Input {
  uint8_t selector = 0;
  std::vector<std::string_view> fields;
};

inline Input split(const uint8_t* data, size_t size) {
  Input in;
  if (size == 0) return in;
  in.selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (;;) {
    const size_t newline = rest.find('\n');
    in.fields.push_back(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return in;
}

inline std::string_view field(const Input& in, size_t i) {
  return i < in.fields.size() ? in.fields[i] : std::string_view();
}

}  // namespace url_fuzz
