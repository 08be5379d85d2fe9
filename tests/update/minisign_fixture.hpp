#pragma once
// Real minisign key pairs and signatures, made at test time with Debian's `minisign` (its
// secret keys without a password, -W, since tests have no standard input), and minisign's
// own verdict on a signature, to hold ours against.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands/installer_signature.hpp"
#include "tests/support/quiet_run.hpp"
#include "tests/update/update_fixture.hpp"

namespace kelvo::commands::testing {

using webapp::testing::run_quietly;

struct MinisignKey {
  fs::path public_file;
  fs::path secret_file;
  std::string public_line;  // the base64 line of the .pub file
};

// Makes a key pair in `dir` under `name`; fails the test when minisign cannot.
inline MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  const int status = run_quietly({"minisign", "-G", "-W", "-f", "-p", key.public_file.string(),
                                  "-s", key.secret_file.string()});
  EXPECT_EQ(status, 0) << "minisign -G failed; is Debian's minisign installed?";
  std::istringstream lines(read_file(key.public_file).value_or(""));
  std::getline(lines, key.public_line);  // the untrusted comment
  std::getline(lines, key.public_line);
  return key;
}

inline InstallerKey installer_key_of(const MinisignKey& key) {
  auto parsed = parse_installer_key(key.public_line);
  EXPECT_TRUE(parsed.has_value()) << key.public_line;
  return parsed ? *parsed : InstallerKey{};
}

enum class SignatureForm { hashed, legacy };  // "ED" (minisign's default) and "Ed" (-l)
inline void PrintTo(SignatureForm form, std::ostream* out) {
  *out << (form == SignatureForm::hashed ? "ED" : "Ed");
}

// The .minisig text minisign writes for `file`.
inline std::string minisign_sign(const fs::path& file, const MinisignKey& key,
                                 const std::string& trusted_comment, SignatureForm form) {
  const fs::path out = file.string() + ".made.minisig";
  std::vector<std::string> words{"minisign", "-S",           "-s", key.secret_file.string(),
                                 "-m",       file.string(),  "-x", out.string(),
                                 "-t",       trusted_comment};
  if (form == SignatureForm::legacy) words.push_back("-l");
  EXPECT_EQ(run_quietly(words), 0) << "minisign -S failed";
  return read_file(out).value_or("");
}

// The same signature with another trusted comment, signed with the key's secret half, for
// comments longer than `minisign -S` agrees to write. The secret key file of `minisign -G -W`
// holds the Ed25519 secret key unencrypted, at a fixed place in its second line.
inline std::string with_trusted_comment(const std::string& signature, const MinisignKey& key,
                                        const std::string& comment) {
  std::istringstream secret_lines(read_file(key.secret_file).value_or(""));
  std::string secret_line;
  std::getline(secret_lines, secret_line);
  std::getline(secret_lines, secret_line);
  std::array<unsigned char, 158> secret{};
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(secret.data(), secret.size(), secret_line.data(), secret_line.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(length, secret.size());
  EXPECT_EQ(secret[2], 0) << "the secret key is encrypted; make it with -W";
  const unsigned char* secret_key = secret.data() + 2 + 2 + 2 + 32 + 8 + 8 + 8;

  std::istringstream lines(signature);
  std::string untrusted, signature_line;
  std::getline(lines, untrusted);
  std::getline(lines, signature_line);
  std::array<unsigned char, 74> packed{};
  EXPECT_EQ(
      sodium_base642bin(packed.data(), packed.size(), signature_line.data(), signature_line.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  std::vector<unsigned char> message(packed.begin() + 10, packed.end());
  message.insert(message.end(), comment.begin(), comment.end());
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr, message.data(), message.size(), secret_key);
  std::string global_text(sodium_base64_encoded_len(global.size(), sodium_base64_VARIANT_ORIGINAL),
                          '\0');
  sodium_bin2base64(global_text.data(), global_text.size(), global.data(), global.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  global_text.pop_back();  // its NUL
  return untrusted + "\n" + signature_line + "\ntrusted comment: " + comment + "\n" + global_text +
         "\n";
}

// Whether `minisign -V` accepts `signature` for `file` under `key`.
inline bool minisign_accepts(const fs::path& file, const std::string& signature,
                             const MinisignKey& key) {
  const fs::path sig = file.string() + ".check.minisig";
  write_file(sig, signature);
  const int status = run_quietly({"minisign", "-V", "-q", "-p", key.public_file.string(), "-m",
                                  file.string(), "-x", sig.string()});
  EXPECT_TRUE(status == 0 || status == 1 || status == 2) << "minisign -V did not run";
  return status == 0;
}

}  // namespace kelvo::commands::testing
