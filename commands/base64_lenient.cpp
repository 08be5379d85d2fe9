#include "commands/base64_lenient.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVO_BASE64_X86 1
#else
#define KELVO_BASE64_X86 0
#endif

namespace kelvo::commands {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = 2 * kHugePage;

void* allocate_output(std::size_t capacity) {
  if (capacity < kHugeFrom) return std::malloc(capacity);
  const std::size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);  // only advice: ignore a refusal
  return p;
}

}  // namespace

DecodedBytes::DecodedBytes(std::size_t capacity)
    : m_data(static_cast<std::uint8_t*>(allocate_output(capacity))), m_capacity(capacity) {
  if (!m_data) throw std::bad_alloc();
}

void DecodedBytes::Free::operator()(std::uint8_t* p) const noexcept { std::free(p); }

namespace {

// Byte classes beside the 64 digit values.
constexpr std::uint8_t kSkip = 0x40;  // white space the page's encoder may have inserted
constexpr std::uint8_t kEnd = 0x41;   // "=": padding, and the end of the text
constexpr std::uint8_t kBad = 0x80;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kBad);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  table['\t'] = kSkip;
  table['\n'] = kSkip;
  table['\r'] = kSkip;
  table[' '] = kSkip;
  table['='] = kEnd;
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

webapp::Unexpected<webapp::Error> bad_base64() { return webapp::fail("bad base64"); }

// The reference: one byte at a time, exactly the rules in the header.
webapp::Result<std::size_t> decode_scalar(std::string_view text, std::uint8_t* out) {
  std::uint8_t* dst = out;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  for (const char ch : text) {
    const std::uint8_t v = kTable[static_cast<unsigned char>(ch)];
    if (v < 64) {
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *dst++ = static_cast<std::uint8_t>(acc >> bits);
        acc &= (1u << bits) - 1;
      }
    } else if (v == kSkip) {
      continue;
    } else if (v == kEnd) {
      break;
    } else {
      return bad_base64();
    }
  }
  return static_cast<std::size_t>(dst - out);
}

#if KELVO_BASE64_X86

// Where a vectorised decode stands. Blocks are only taken at a group boundary (no pending
// bits), so a block of 4k clean characters always decodes to exactly 3k bytes.
struct Cursor {
  const std::uint8_t* in;
  const std::uint8_t* end;
  std::uint8_t* out;
  std::uint8_t* out_end;  // end of the reserved room; blocks may store a little past `out`
  std::uint32_t acc = 0;
  unsigned bits = 0;
};

enum class Step { resume, done, bad };

// The exact lenient rules for the bytes a block could not take. Runs at least up to
// `resume_at`, then hands back to the blocks as soon as a group is complete. Whole groups of
// four digits go at once; anything else goes byte by byte.
Step scalar_until(Cursor& c, const std::uint8_t* resume_at) {
  while (c.in < c.end) {
    if (c.bits == 0) {
      if (c.in >= resume_at) return Step::resume;
      if (c.end - c.in >= 4) {
        const std::uint32_t v0 = kTable[c.in[0]], v1 = kTable[c.in[1]], v2 = kTable[c.in[2]],
                            v3 = kTable[c.in[3]];
        if (((v0 | v1 | v2 | v3) & 0xC0) == 0) {
          const std::uint32_t group = v0 << 18 | v1 << 12 | v2 << 6 | v3;
          c.out[0] = static_cast<std::uint8_t>(group >> 16);
          c.out[1] = static_cast<std::uint8_t>(group >> 8);
          c.out[2] = static_cast<std::uint8_t>(group);
          c.in += 4;
          c.out += 3;
          continue;
        }
      }
    }
    const std::uint8_t v = kTable[*c.in++];
    if (v < 64) {
      c.acc = (c.acc << 6) | v;
      c.bits += 6;
      if (c.bits >= 8) {
        c.bits -= 8;
        *c.out++ = static_cast<std::uint8_t>(c.acc >> c.bits);
        c.acc &= (1u << c.bits) - 1;
      }
    } else if (v == kEnd) {
      return Step::done;
    } else if (v != kSkip) {
      return Step::bad;
    }
  }
  return Step::done;
}

// Classifies and translates clean base64 with nibble lookups: a byte is in the alphabet
// exactly when the classes of its low and high nibble share no bit. White space, "=", "-",
// "_" and every byte from 0x80 up fail the test, so the block goes to the scalar rules.
// The lookup tables are the same for SSSE3 and AVX2 (one copy per 128-bit lane).
#define KELVO_B64_LUT_LO \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define KELVO_B64_LUT_HI \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
// Added to a byte to give its value, by high nibble ("/" is moved to its own slot, 1).
#define KELVO_B64_LUT_ROLL 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
// The three output bytes of each 32-bit group, most significant first.
#define KELVO_B64_PACK 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

// A block decodes `kIn` clean characters (storing `kStore` bytes, kIn / 4 * 3 of them
// real) and answers -1, or stores nothing and answers the offset of its first byte
// outside the alphabet.
using BlockFn = int (*)(const std::uint8_t*, std::uint8_t*);

int first_set_bit(std::uint32_t mask) { return __builtin_ctz(mask); }

__attribute__((target("ssse3"))) int block_ssse3(const std::uint8_t* in, std::uint8_t* out) {
  const __m128i lut_lo = _mm_setr_epi8(KELVO_B64_LUT_LO);
  const __m128i lut_hi = _mm_setr_epi8(KELVO_B64_LUT_HI);
  const __m128i lut_roll = _mm_setr_epi8(KELVO_B64_LUT_ROLL);
  const __m128i pack = _mm_setr_epi8(KELVO_B64_PACK);
  const __m128i nibble = _mm_set1_epi8(0x0f);

  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi32(v, 4), nibble);
  const __m128i lo_nibbles = _mm_and_si128(v, nibble);
  const __m128i clash =
      _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo_nibbles), _mm_shuffle_epi8(lut_hi, hi_nibbles));
  const auto good =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())));
  if (good != 0xFFFF) return first_set_bit(~good);

  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x2F));
  v = _mm_add_epi8(v, _mm_shuffle_epi8(lut_roll, _mm_add_epi8(slash, hi_nibbles)));
  const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(groups, pack));
  return -1;
}

// Non-zero bytes where `v` holds a byte outside the alphabet.
__attribute__((target("avx2"))) inline __m256i avx2_clash(__m256i v, __m256i& hi_nibbles) {
  const __m256i lut_lo = _mm256_setr_epi8(KELVO_B64_LUT_LO, KELVO_B64_LUT_LO);
  const __m256i lut_hi = _mm256_setr_epi8(KELVO_B64_LUT_HI, KELVO_B64_LUT_HI);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
  const __m256i lo_nibbles = _mm256_and_si256(v, nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo_nibbles),
                          _mm256_shuffle_epi8(lut_hi, hi_nibbles));
}

// Translates 32 clean characters and stores their 24 bytes (and 8 bytes of junk after them,
// which the next store or the final size covers).
__attribute__((target("avx2"))) inline void avx2_store(__m256i v, __m256i hi_nibbles,
                                                       std::uint8_t* out) {
  const __m256i lut_roll = _mm256_setr_epi8(KELVO_B64_LUT_ROLL, KELVO_B64_LUT_ROLL);
  const __m256i pack = _mm256_setr_epi8(KELVO_B64_PACK, KELVO_B64_PACK);
  const __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x2F));
  v = _mm256_add_epi8(v, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(slash, hi_nibbles)));
  const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i lanes = _mm256_shuffle_epi8(groups, pack);
  const __m256i joined =
      _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), joined);
}

__attribute__((target("avx2"))) int block_avx2(const std::uint8_t* in, std::uint8_t* out) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  __m256i hi_nibbles;
  const __m256i clash = avx2_clash(v, hi_nibbles);
  const auto good = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(clash, _mm256_setzero_si256())));
  if (good != 0xFFFFFFFFu) return first_set_bit(~good);
  avx2_store(v, hi_nibbles, out);
  return -1;
}

// Four blocks per test while the text is clean: 128 characters to 96 bytes. On a byte
// outside the alphabet it stores nothing, and the single blocks find where it is.
__attribute__((target("avx2"))) int quad_block_avx2(const std::uint8_t* in, std::uint8_t* out) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64));
  const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 96));
  __m256i h0, h1, h2, h3;
  const __m256i c0 = avx2_clash(v0, h0);
  const __m256i c1 = avx2_clash(v1, h1);
  const __m256i c2 = avx2_clash(v2, h2);
  const __m256i c3 = avx2_clash(v3, h3);
  const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(c2, c3));
  if (!_mm256_testz_si256(any, any)) return 0;
  avx2_store(v0, h0, out);
  avx2_store(v1, h1, out + 24);
  avx2_store(v2, h2, out + 48);
  avx2_store(v3, h3, out + 72);
  return -1;
}

// Runs blocks while the text is clean, optionally preceded by bigger blocks, and the exact
// scalar rules from the first byte a block refused until the next group boundary after it.
template <std::size_t kIn, std::size_t kStore, BlockFn kBlock, std::size_t kBigIn = 0,
          std::size_t kBigStore = 0, BlockFn kBig = nullptr>
webapp::Result<std::size_t> decode_blocks(std::string_view text, std::uint8_t* out) {
  Cursor c{reinterpret_cast<const std::uint8_t*>(text.data()),
           reinterpret_cast<const std::uint8_t*>(text.data()) + text.size(), out,
           out + decoded_capacity(text.size())};
  const auto room = [&c](std::size_t in, std::size_t store) {
    return static_cast<std::size_t>(c.end - c.in) >= in &&
           static_cast<std::size_t>(c.out_end - c.out) >= store;
  };
  for (;;) {
    if constexpr (kBig != nullptr) {
      while (room(kBigIn, kBigStore) && kBig(c.in, c.out) < 0) {
        c.in += kBigIn;
        c.out += kBigIn / 4 * 3;
      }
    }
    // Without room for a block, the scalar rules finish the text.
    const std::uint8_t* resume_at = c.end;
    while (room(kIn, kStore)) {
      const int refused = kBlock(c.in, c.out);
      if (refused >= 0) {
        resume_at = c.in + refused + 1;
        break;
      }
      c.in += kIn;
      c.out += kIn / 4 * 3;
    }
    const Step step = scalar_until(c, resume_at);
    if (step == Step::bad) return bad_base64();
    if (step == Step::done) break;
  }
  return static_cast<std::size_t>(c.out - out);
}

#undef KELVO_B64_LUT_LO
#undef KELVO_B64_LUT_HI
#undef KELVO_B64_LUT_ROLL
#undef KELVO_B64_PACK

bool cpu_has(Base64Impl impl) {
  __builtin_cpu_init();
  switch (impl) {
    case Base64Impl::scalar:
      return true;
    case Base64Impl::ssse3:
      return __builtin_cpu_supports("ssse3");
    case Base64Impl::avx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

#else

bool cpu_has(Base64Impl impl) { return impl == Base64Impl::scalar; }

#endif

Base64Impl best_impl() {
  static const Base64Impl best = cpu_has(Base64Impl::avx2)    ? Base64Impl::avx2
                                 : cpu_has(Base64Impl::ssse3) ? Base64Impl::ssse3
                                                              : Base64Impl::scalar;
  return best;
}

}  // namespace

const char* base64_impl_name(Base64Impl impl) noexcept {
  switch (impl) {
    case Base64Impl::scalar:
      return "scalar";
    case Base64Impl::ssse3:
      return "ssse3";
    case Base64Impl::avx2:
      return "avx2";
  }
  return "?";
}

std::vector<Base64Impl> supported_base64_impls() {
  std::vector<Base64Impl> impls;
  for (const auto impl : {Base64Impl::scalar, Base64Impl::ssse3, Base64Impl::avx2}) {
    if (cpu_has(impl)) impls.push_back(impl);
  }
  return impls;
}

webapp::Result<std::size_t> decode_base64_lenient_into(std::string_view text, std::uint8_t* out,
                                                       Base64Impl impl) {
#if KELVO_BASE64_X86
  if (cpu_has(impl)) {
    switch (impl) {
      case Base64Impl::scalar:
        break;
      case Base64Impl::ssse3:
        return decode_blocks<16, 16, block_ssse3>(text, out);
      case Base64Impl::avx2:
        return decode_blocks<32, 32, block_avx2, 128, 104, quad_block_avx2>(text, out);
    }
  }
#else
  (void)impl;
#endif
  return decode_scalar(text, out);
}

webapp::Result<DecodedBytes> decode_base64_lenient(std::string_view text, Base64Impl impl) {
  DecodedBytes out(decoded_capacity(text.size()));
  auto size = decode_base64_lenient_into(text, out.data(), impl);
  if (!size) return webapp::fail(std::move(size).error().message);
  out.set_size(*size);
  return out;
}

webapp::Result<DecodedBytes> decode_base64_lenient(std::string_view text) {
  return decode_base64_lenient(text, best_impl());
}

}  // namespace kelvo::commands
