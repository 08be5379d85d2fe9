#pragma once
// minisign signatures of installers. A build that carries a public key starts only an
// installer whose .minisig, sent by the page, verifies against that key over the very file
// on disk. The signature text comes from the page and is untrusted: it is read exactly as
// `minisign -V` reads a signature file, so what minisign accepts is accepted here too, and
// nothing else (but for one bound of our own: no line may be longer than 8 KiB).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"

namespace kelvo::commands {

inline constexpr std::size_t kInstallerKeyIdBytes = 8;
inline constexpr std::size_t kInstallerPublicKeyBytes = 32;
inline constexpr std::size_t kInstallerSignatureBytes = 64;

// A minisign Ed25519 public key: its 8-byte key id and the key itself.
struct InstallerKey {
  std::array<unsigned char, kInstallerKeyIdBytes> key_id{};
  std::array<unsigned char, kInstallerPublicKeyBytes> public_key{};
};

// The base64 line of a minisign public key file, as `minisign -G` writes it (padding and
// white space are not part of it). Fails with why it is no key: not base64, not 42 bytes,
// or not an "Ed" key.
webapp::Result<InstallerKey> parse_installer_key(std::string_view base64_line);

// The four lines of a .minisig file.
struct InstallerSignature {
  bool prehashed = true;  // "ED": signs BLAKE2b-512 of the file; "Ed": the file's bytes
  std::array<unsigned char, kInstallerKeyIdBytes> key_id{};
  std::array<unsigned char, kInstallerSignatureBytes> signature{};
  std::string trusted_comment;  // after "trusted comment: ", without its line end
  std::array<unsigned char, kInstallerSignatureBytes> global_signature{};
};

// Reads the text of a .minisig file. Fails with "malformed installer signature: <why>" or
// "unsupported installer signature algorithm".
webapp::Result<InstallerSignature> parse_installer_signature(std::string_view text);

// Verifies the file open for reading at `fd`, from its first byte to its end, against
// `signature_text` and `key`. Fails with "installer signature missing" (empty text), the
// parse failures above, "installer signed by another key", "installer signature does not
// verify", "installer trusted comment does not verify", "installer too large for a legacy
// signature" (an "Ed" signature over more than 1 GiB, which minisign refuses too), or the
// system error text of a failed read. Answers the trusted comment, which the key vouches
// for only once all of this has passed.
webapp::Result<std::string> verify_installer(int fd, std::string_view signature_text,
                                             const InstallerKey& key);

}  // namespace kelvo::commands
