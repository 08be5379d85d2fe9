#include "commands/installer_signature.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "webapp/base/system_error.hpp"

namespace kelvo::commands {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kMaxLineBytes = 8192;
// minisign reads each line into a buffer of its own size with fgets: at most one byte less
// than these, line end included.
constexpr std::size_t kUntrustedCommentBuffer = 1024;
constexpr std::size_t kSignatureLineBuffer = 103;
constexpr std::size_t kTrustedCommentBuffer = 8192;
constexpr std::size_t kGlobalSignatureBuffer = 91;
// minisign refuses to load a file larger than this for a signature over its bytes.
constexpr std::uint64_t kMaxLegacyBytes = std::uint64_t{1} << 30;

webapp::Unexpected<webapp::Error> malformed(std::string_view why) {
  return webapp::fail("malformed installer signature: " + std::string(why));
}

// fgets over the text: the next line through its "\n", or `buffer` - 1 bytes of it when it
// is longer (the rest is then what the next read gets). Nothing at the end of the text.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : m_text(text) {}
  std::optional<std::string_view> next(std::size_t buffer) {
    if (m_at >= m_text.size()) return std::nullopt;
    const std::size_t room = std::min(buffer - 1, m_text.size() - m_at);
    std::string_view line = m_text.substr(m_at, room);
    if (const auto end = line.find('\n'); end != std::string_view::npos) {
      line = line.substr(0, end + 1);
    }
    m_at += line.size();
    return line;
  }

 private:
  std::string_view m_text;
  std::size_t m_at = 0;
};

// What minisign keeps of a line it read: the C string (up to a NUL byte) cut at its first
// CR or LF; and whether the line end was there at all (a line cut short by the buffer or by
// a NUL byte has none).
struct Trimmed {
  std::string_view text;
  bool ended = false;
};

Trimmed trim(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  const bool ended = line.find('\n') != std::string_view::npos;
  return {line.substr(0, line.find_first_of("\r\n")), ended};
}

// Strict RFC 4648 base64 with padding, exactly `out.size()` bytes, as minisign decodes.
template <std::size_t N>
bool decode_exact(std::string_view text, std::array<unsigned char, N>& out) {
  std::size_t length = 0;
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                           nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
         length == out.size();
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ed25519_verifies(const std::array<unsigned char, kInstallerSignatureBytes>& signature,
                      const unsigned char* message, std::size_t size, const InstallerKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, size, key.public_key.data()) == 0;
}

// BLAKE2b-512 of everything from the first byte to the end, read through `fd` in pieces.
webapp::Result<std::array<unsigned char, crypto_generichash_BYTES_MAX>> file_hash(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return webapp::fail(webapp::system_error_text(errno));
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    offset += n;
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The signature over the file's own bytes, mapped rather than copied.
webapp::Result<bool> legacy_signature_verifies(int fd, const InstallerSignature& signature,
                                               const InstallerKey& key) {
  struct stat status = {};
  if (::fstat(fd, &status) != 0) return webapp::fail(webapp::system_error_text(errno));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kMaxLegacyBytes) return webapp::fail("installer too large for a legacy signature");
  if (size == 0) return ed25519_verifies(signature.signature, nullptr, 0, key);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return webapp::fail(webapp::system_error_text(errno));
  const bool verified =
      ed25519_verifies(signature.signature, static_cast<const unsigned char*>(mapped), size, key);
  ::munmap(mapped, size);
  return verified;
}

}  // namespace

webapp::Result<InstallerKey> parse_installer_key(std::string_view base64_line) {
  if (!sodium_ready()) return webapp::fail("libsodium cannot be initialised");
  std::array<unsigned char, 2 + kInstallerKeyIdBytes + kInstallerPublicKeyBytes> bytes{};
  if (base64_line.empty() ||
      base64_line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789+/=") != std::string_view::npos) {
    return webapp::fail("not base64");
  }
  if (!decode_exact(base64_line, bytes)) {
    return webapp::fail("wrong length: not the base64 of 42 bytes");
  }
  if (bytes[0] != 'E' || bytes[1] != 'd') return webapp::fail("not an Ed25519 (\"Ed\") key");
  InstallerKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, key.key_id.size());
  std::memcpy(key.public_key.data(), bytes.data() + 2 + key.key_id.size(), key.public_key.size());
  return key;
}

webapp::Result<InstallerSignature> parse_installer_signature(std::string_view text) {
  if (!sodium_ready()) return webapp::fail("libsodium cannot be initialised");
  // Our own bound, before anything is read: no line of any length is taken in.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (end - at > kMaxLineBytes) return malformed("a line is longer than 8 KiB");
    at = end + 1;
  }

  LineReader lines(text);
  const auto untrusted = lines.next(kUntrustedCommentBuffer);
  if (!untrusted) return malformed("no untrusted comment line");
  const Trimmed comment = trim(*untrusted);
  if (!comment.ended) return malformed("untrusted comment line too long");
  if (!comment.text.starts_with(kUntrustedPrefix)) {
    return malformed("the first line is not an untrusted comment");
  }

  const auto signature_line = lines.next(kSignatureLineBuffer);
  if (!signature_line) return malformed("no signature line");
  const Trimmed signature_text = trim(*signature_line);
  if (!signature_text.ended) return malformed("signature line too long");

  const auto trusted_line = lines.next(kTrustedCommentBuffer);
  if (!trusted_line) return malformed("no trusted comment line");
  if (!trusted_line->substr(0, trusted_line->find('\0')).starts_with(kTrustedPrefix)) {
    return malformed("the third line is not a trusted comment");
  }
  const Trimmed trusted = trim(trusted_line->substr(kTrustedPrefix.size()));
  if (!trusted.ended) return malformed("trusted comment line too long");

  const auto global_line = lines.next(kGlobalSignatureBuffer);
  if (!global_line) return malformed("no global signature line");
  // Whatever follows the fourth line is not read, as minisign reads none of it.

  std::array<unsigned char, 2 + kInstallerKeyIdBytes + kInstallerSignatureBytes> packed{};
  if (!decode_exact(signature_text.text, packed)) {
    return malformed("the signature line is not base64 of 74 bytes");
  }
  InstallerSignature signature;
  if (packed[0] == 'E' && packed[1] == 'D') {
    signature.prehashed = true;
  } else if (packed[0] == 'E' && packed[1] == 'd') {
    signature.prehashed = false;
  } else {
    return webapp::fail("unsupported installer signature algorithm");
  }
  std::memcpy(signature.key_id.data(), packed.data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), packed.data() + 2 + signature.key_id.size(),
              signature.signature.size());
  signature.trusted_comment = std::string(trusted.text);
  if (!decode_exact(trim(*global_line).text, signature.global_signature)) {
    return malformed("the global signature line is not base64 of 64 bytes");
  }
  return signature;
}

webapp::Result<std::string> verify_installer(int fd, std::string_view signature_text,
                                             const InstallerKey& key) {
  if (signature_text.empty()) return webapp::fail("installer signature missing");
  auto signature = parse_installer_signature(signature_text);
  if (!signature) return webapp::fail(std::move(signature).error().message);
  // A key id is no secret: a plain comparison will do.
  if (signature->key_id != key.key_id) return webapp::fail("installer signed by another key");

  webapp::Result<bool> verified = false;
  if (signature->prehashed) {
    auto hash = file_hash(fd);
    if (!hash) return webapp::fail(std::move(hash).error().message);
    verified = ed25519_verifies(signature->signature, hash->data(), hash->size(), key);
  } else {
    verified = legacy_signature_verifies(fd, *signature, key);
  }
  if (!verified) return webapp::fail(std::move(verified).error().message);
  if (!*verified) return webapp::fail("installer signature does not verify");

  // The trusted comment is signed together with the signature it travels with.
  std::vector<unsigned char> signed_comment(signature->signature.begin(),
                                            signature->signature.end());
  signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.public_key.data()) != 0) {
    return webapp::fail("installer trusted comment does not verify");
  }
  return std::move(signature->trusted_comment);
}

}  // namespace kelvo::commands
