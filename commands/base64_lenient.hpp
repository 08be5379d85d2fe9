#pragma once
// The lenient base64 decoder of the update download. The page's chunks are RFC 4648 base64
// (standard alphabet) that may carry line breaks or be padded or not:
//   - tab, line feed, carriage return and space are skipped wherever they stand;
//   - the first "=" ends the text; whatever follows it is ignored;
//   - any other byte outside the alphabet (including "-", "_", vertical tab, form feed and
//     every non-ASCII byte) makes the whole chunk "bad base64";
//   - bits left over at the end (an incomplete last group) are dropped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "webapp/base/result.hpp"

namespace kelvo::commands {

// Decoded bytes in a buffer allocated once, without zero-filling, with room for every
// byte the text could decode to (text length / 4 * 3 + 3).
class DecodedBytes {
 public:
  DecodedBytes() = default;
  // Large buffers are backed by huge pages where the system offers them: writing tens of
  // megabytes into fresh small pages costs more than decoding them.
  explicit DecodedBytes(std::size_t capacity);

  const std::uint8_t* data() const noexcept { return m_data.get(); }
  std::uint8_t* data() noexcept { return m_data.get(); }
  std::size_t size() const noexcept { return m_size; }
  std::size_t capacity() const noexcept { return m_capacity; }
  bool empty() const noexcept { return m_size == 0; }
  void set_size(std::size_t size) noexcept { m_size = size; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(m_data.get()), m_size};
  }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], Free> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

// The room reserved for decoding `text_length` bytes of text.
constexpr std::size_t decoded_capacity(std::size_t text_length) noexcept {
  return text_length / 4 * 3 + 3;
}

// Decodes with the fastest implementation this processor runs. Fails with "bad base64".
webapp::Result<DecodedBytes> decode_base64_lenient(std::string_view text);

// The implementations, for tests, fuzzers and benchmarks: every one gives the same answer.
enum class Base64Impl {
  scalar,  // one byte at a time, the reference
  ssse3,   // 16 bytes at a time over clean runs
  avx2,    // 32 bytes at a time over clean runs
};
const char* base64_impl_name(Base64Impl impl) noexcept;
// The implementations this processor can run, the scalar one first.
std::vector<Base64Impl> supported_base64_impls();
webapp::Result<DecodedBytes> decode_base64_lenient(std::string_view text, Base64Impl impl);
// Decodes into `out`, which has room for decoded_capacity(text.size()) bytes, and answers
// the number of bytes written. For benchmarks that keep one buffer warm.
webapp::Result<std::size_t> decode_base64_lenient_into(std::string_view text, std::uint8_t* out,
                                                       Base64Impl impl);

}  // namespace kelvo::commands
