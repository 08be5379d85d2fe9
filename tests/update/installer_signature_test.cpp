// Signatures read and checked the way `minisign -V` checks them: every form of .minisig text
// below is given both to minisign itself and to ours, over real files and real keys.

#include "commands/installer_signature.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/update/minisign_fixture.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::commands::testing {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;  // the four lines, without their line ends

// Keys, a file and its signatures in both forms, made once for the whole suite.
class SignatureSuite : public ::testing::Test {
 protected:
  // googletest calls this once for each suite built on the class, so the SignatureFormTest cases
  // and the plain SignatureSuite tests each get their own directory and keys. s_dir has to be set
  // first, because the keys and file() both depend on it.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "kelvo-signature-test.XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in place, so pattern holds the real directory
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    s_dir = new fs::path(pattern);
    s_key = new MinisignKey(make_minisign_key(*s_dir, "release"));
    s_other_key = new MinisignKey(make_minisign_key(*s_dir, "other"));
    // The fixed seed gives the same 5000 bytes on each run, so a failure can be repeated.
    std::mt19937 random(15);
    std::string bytes(5000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    write_file(file(), bytes);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // The overload with an error code does not throw when a removal fails, so the deletes below
    // still run.
    fs::remove_all(*s_dir, ignored);
    delete s_key;
    delete s_other_key;
    delete s_dir;
  }

  static fs::path file() { return *s_dir / "Kelvo.AppImage"; }
  static const MinisignKey& key() { return *s_key; }
  static const MinisignKey& other_key() { return *s_other_key; }

  // minisign's own signature; one with a trusted comment longer than it writes is re-signed
  // with its secret key.
  static std::string sign(SignatureForm form, const std::string& comment = kComment) {
    // The longest comments in kFormCases have 8173 and 8174 bytes and take the second path: the
    // file is signed with the short kComment, which is then exchanged for the long one.
    if (comment.size() <= 1024) return minisign_sign(file(), key(), comment, form);
    return with_trusted_comment(minisign_sign(file(), key(), kComment, form), key(), comment);
  }
  // getline drops the "\n" and adds no empty element for a final one, so a four-line signature
  // gives exactly l[0] to l[3], the indexes the cases rely on.
  static Lines lines_of(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Ours, over the file opened read-only as install opens it.
  static webapp::Result<std::string> ours(const std::string& signature,
                                          const MinisignKey& trusted = key()) {
    // A fresh descriptor for each call starts reading at offset 0, and UniqueFd closes it on
    // return.
    webapp::UniqueFd fd(::open(file().c_str(), O_RDONLY | O_CLOEXEC));
    // ASSERT_TRUE would not compile here, since it returns void from a function that has a result.
    EXPECT_TRUE(fd);
    return verify_installer(fd.get(), signature, installer_key_of(trusted));
  }

  static constexpr const char* kComment = "timestamp:1767052800\tfile:Kelvo.AppImage";

 private:
  // Pointers let the keys be made when a suite starts and freed when it ends, instead of during
  // static initialization and at program exit.
  static inline fs::path* s_dir = nullptr;
  static inline MinisignKey* s_key = nullptr;
  static inline MinisignKey* s_other_key = nullptr;
};

// The signature line again, its algorithm bytes replaced.
std::string with_algorithm(const std::string& line, const char* algorithm) {
  // The signature line decodes to 2 algorithm bytes, an 8-byte key id and a 64-byte Ed25519
  // signature, 74 in all.
  std::array<unsigned char, 74> bytes{};
  std::size_t length = 0;
  // With no end pointer given, libsodium fails unless the whole line was decoded, so 0 means that
  // no stray characters were left over.
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes[0] = static_cast<unsigned char>(algorithm[0]);
  bytes[1] = static_cast<unsigned char>(algorithm[1]);
  // The length counts a terminating NUL: 74 bytes make 25 groups of 4 characters, so 101 in total
  // and 100 once the NUL is gone.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // its NUL
  return out;
}

// `end` goes between the lines, and after the last one only if final_end is set. An empty `lines`
// gives an empty text.
std::string joined(const Lines& lines, const std::string& end = "\n", bool final_end = true) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || final_end) text += end;
  }
  return text;
}

// `lines` is a copy, so the caller's signature stays intact. `at` must be an existing index, as it
// is not checked.
Lines replaced(Lines lines, std::size_t at, std::string line) {
  lines[at] = std::move(line);
  return lines;
}

struct FormCase {
  const char* name;
  // The text to check, made from the lines minisign wrote (signed with `comment`).
  std::function<std::string(const Lines&)> make;
  // The verdict expected from the minisign program itself. The test confirms it by running
  // minisign, so a wrong entry here shows up as its own failure.
  bool minisign_accepts;
  // Ours refuses what minisign accepts only for a line over 8 KiB.
  bool over_8_kib = false;
  // The same text as SignatureSuite::kComment, which is protected and cannot be named from here.
  std::string comment = "timestamp:1767052800\tfile:Kelvo.AppImage";
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Each case is a pair, so every form of text is tried on a hashed and on a legacy signature.
class SignatureFormTest
    : public SignatureSuite,
      public ::testing::WithParamInterface<std::tuple<FormCase, SignatureForm>> {};

// One text goes to both programs. Ours is compared with what minisign just answered rather than
// with the table, and the table check is an EXPECT, so both disagreements can be reported in one
// run.
TEST_P(SignatureFormTest, OursAcceptsExactlyWhatMinisignAccepts) {
  const auto& [c, form] = GetParam();
  const std::string text = c.make(lines_of(sign(form, c.comment)));
  const bool theirs = minisign_accepts(file(), text, key());
  EXPECT_EQ(theirs, c.minisign_accepts) << "minisign itself judged this form otherwise";
  const auto verdict = ours(text);
  // The one permitted difference: minisign accepts the text, ours must refuse it, and for exactly
  // this reason.
  if (c.over_8_kib) {
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().message,
              "malformed installer signature: a line is longer than 8 KiB");
  } else {
    EXPECT_EQ(verdict.has_value(), theirs)
        << (verdict ? "ours accepts" : "ours refuses: " + verdict.error().message);
  }
}

const std::string k1022(1022 - 19, 'u');  // with the prefix: a line of 1022 bytes + "\n"

// Lines count by position, and what follows the fourth is ignored up to the 8 KiB bound. A CR ends
// the content of the trusted comment and global signature lines, so text after it does no harm,
// but the signature line tolerates just one, directly before its "\n". The "trusted comment: "
// prefix has 17 bytes: a comment of 8191 - 18 = 8173 makes a line of 8190 plus "\n" and passes,
// and one byte more is refused by both programs.
const FormCase kFormCases[] = {
    {"as_written", [](const Lines& l) { return joined(l); }, true},
    {"crlf_line_ends", [](const Lines& l) { return joined(l, "\r\n"); }, true},
    {"no_final_newline", [](const Lines& l) { return joined(l, "\n", false); }, true},
    {"crlf_no_final_newline", [](const Lines& l) { return joined(l, "\r\n", false); }, true},
    {"trailing_empty_line", [](const Lines& l) { return joined(l) + "\n"; }, true},
    {"trailing_empty_crlf_line", [](const Lines& l) { return joined(l, "\r\n") + "\r\n"; }, true},
    {"lines_after_the_fourth", [](const Lines& l) { return joined(l) + "more\nlines\n"; }, true},
    {"non_utf8_trusted_comment", [](const Lines& l) { return joined(l); }, true, false,
     "caf\xe9 \xff\xfe\x80"},
    {"empty_trusted_comment", [](const Lines& l) { return joined(l); }, true, false, ""},
    {"trusted_comment_cr_then_text",
     [](const Lines& l) { return joined(replaced(l, 2, l[2] + "\r then text")); }, true},
    {"global_signature_two_crs_then_text",
     [](const Lines& l) { return joined(replaced(l, 3, l[3] + "\r\rtext")); }, true},
    {"global_signature_nul_then_text",
     [](const Lines& l) { return joined(replaced(l, 3, l[3] + "\0text"s)); }, true},
    {"untrusted_comment_of_1022_bytes",
     [](const Lines& l) { return joined(replaced(l, 0, "untrusted comment: " + k1022)); }, true},
    {"untrusted_comment_of_1023_bytes",
     [](const Lines& l) { return joined(replaced(l, 0, "untrusted comment: " + k1022 + "u")); },
     false},
    {"longest_trusted_comment", [](const Lines& l) { return joined(l); }, true, false,
     std::string(8191 - 18, 't')},
    {"trusted_comment_one_byte_too_long", [](const Lines& l) { return joined(l); }, false, false,
     std::string(8191 - 17, 't')},
    {"cr_line_ends", [](const Lines& l) { return joined(l, "\r"); }, false},
    {"no_global_signature_line",
     [](const Lines& l) { return joined(Lines(l.begin(), l.begin() + 3)); }, false},
    {"no_trusted_comment_line",
     [](const Lines& l) { return joined(Lines(l.begin(), l.begin() + 2)); }, false},
    {"only_the_untrusted_comment", [](const Lines& l) { return l[0] + "\n"; }, false},
    {"blank_line_inside",
     [](const Lines& l) {
       // Blank lines are not skipped: the empty one is read where the signature belongs. After the
       // fourth line the same blank is harmless.
       const Lines with_blank = {l[0], "", l[1], l[2], l[3]};
       return joined(with_blank);
     },
     false},
    {"untrusted_comment_misnamed",
     [](const Lines& l) { return joined(replaced(l, 0, "Untrusted comment: x")); }, false},
    {"untrusted_comment_with_nul",
     [](const Lines& l) { return joined(replaced(l, 0, l[0] + "\0"s)); }, false},
    {"trusted_comment_misnamed",
     [](const Lines& l) { return joined(replaced(l, 2, "trusted comment:" + l[2].substr(17))); },
     false},
    {"trusted_comment_altered", [](const Lines& l) { return joined(replaced(l, 2, l[2] + "x")); },
     false},
    {"trusted_comment_trailing_space",
     [](const Lines& l) { return joined(replaced(l, 2, l[2] + " ")); }, false},
    {"trusted_comment_with_nul",
     [](const Lines& l) { return joined(replaced(l, 2, l[2] + "\0"s)); }, false},
    {"signature_unpadded",
     [](const Lines& l) { return joined(replaced(l, 1, l[1].substr(0, l[1].find('=')))); }, false},
    {"signature_of_the_wrong_length",
     [](const Lines& l) { return joined(replaced(l, 1, l[1].substr(4))); }, false},
    {"signature_too_long", [](const Lines& l) { return joined(replaced(l, 1, l[1] + "AAAA")); },
     false},
    {"signature_leading_space", [](const Lines& l) { return joined(replaced(l, 1, " " + l[1])); },
     false},
    {"signature_trailing_space", [](const Lines& l) { return joined(replaced(l, 1, l[1] + " ")); },
     false},
    {"signature_cr_inside",
     [](const Lines& l) {
       // The line has 100 characters, so the CR lands in the middle of the base64, where it is not
       // part of a line end.
       return joined(replaced(l, 1, l[1].substr(0, 50) + "\r" + l[1].substr(50)));
     },
     false},
    {"signature_two_crs", [](const Lines& l) { return joined(replaced(l, 1, l[1] + "\r\r")); },
     false},
    {"signature_of_another_algorithm",
     [](const Lines& l) { return joined(replaced(l, 1, with_algorithm(l[1], "Ex"))); }, false},
    {"legacy_signature_called_hashed",
     [](const Lines& l) {
       // The second base64 character carries the last 2 bits of 'E' (01) and the high 4 bits of
       // the next byte: 0100 from 'D' gives 20, 'U', and 0110 from 'd' gives 22, 'W'. Swapping the
       // tag leaves the signature bytes alone, but they were made over the other form of message,
       // the file's hash or the file itself.
       const bool hashed = l[1][1] == 'U';  // "RU": "ED", "RW": "Ed"
       return joined(replaced(l, 1, with_algorithm(l[1], hashed ? "Ed" : "ED")));
     },
     false},
    {"global_signature_unpadded",
     [](const Lines& l) { return joined(replaced(l, 3, l[3].substr(0, l[3].find('=')))); }, false},
    {"global_signature_too_long",
     [](const Lines& l) { return joined(replaced(l, 3, l[3] + "AAAA")); }, false},
    {"global_signature_trailing_space",
     [](const Lines& l) { return joined(replaced(l, 3, l[3] + " ")); }, false},
    {"garbage", [](const Lines&) { return "hello\nthis is\nno signature\nat all\n"s; }, false},
    {"empty", [](const Lines&) { return ""s; }, false},
    // Our one bound of our own: minisign never reads these lines, we refuse them.
    {"line_over_8_kib_after_the_fourth",
     [](const Lines& l) { return joined(l) + std::string(8193, 'x') + "\n"; }, true, true},
    {"global_signature_line_over_8_kib",
     [](const Lines& l) { return joined(replaced(l, 3, l[3] + "\r" + std::string(8192, 'x'))); },
     true, true},
};

INSTANTIATE_TEST_SUITE_P(Forms, SignatureFormTest,
                         ::testing::Combine(::testing::ValuesIn(kFormCases),
                                            ::testing::Values(SignatureForm::hashed,
                                                              SignatureForm::legacy)),
                         [](const auto& p) {
                           // The suffix keeps the two runs of a row apart, as googletest needs
                           // distinct names: as_written_ED and as_written_Ed.
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) == SignatureForm::hashed ? "_ED" : "_Ed");
                         });

// What each refusal says, so the page's developer can tell what went wrong.
// The re-signing the long comments rely on makes what minisign makes.
TEST_F(SignatureSuite, ResignedTrustedCommentsVerifyWithMinisign) {
  // If minisign refused this text, the verdicts on the long-comment rows of kFormCases would say
  // nothing about line lengths, only about a bad re-signing.
  const std::string resigned =
      with_trusted_comment(sign(SignatureForm::hashed), key(), "another comment");
  EXPECT_TRUE(minisign_accepts(file(), resigned, key()));
  const auto verified = ours(resigned);
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  // What the key vouched for comes back, for the caller to read.
  EXPECT_EQ(*verified, "another comment");
}

TEST_F(SignatureSuite, EachRefusalSaysWhatFailed) {
  const Lines l = lines_of(sign(SignatureForm::hashed));
  // Beside the installer in the suite's directory, so TearDownTestSuite removes it too.
  const fs::path elsewhere = file().string() + ".other";
  write_file(elsewhere, "another installer");
  const std::string other_file = minisign_sign(elsewhere, key(), kComment, SignatureForm::hashed);
  // The right file under the wrong key. The key is told apart before the signature is judged,
  // hence a message of its own.
  const std::string by_other_key =
      minisign_sign(file(), SignatureSuite::other_key(), kComment, SignatureForm::hashed);

  // Each text breaks one thing, so the message can be traced to it. A "!" after the trusted
  // comment leaves the file's signature valid and spoils only the global one. Cutting 8 of the 88
  // characters of the global signature leaves valid base64, but of 58 bytes instead of 64.
  // "garbage" has no line end at all, and is reported as a line too long.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "installer signature missing"},
      {other_file, "installer signature does not verify"},
      {by_other_key, "installer signed by another key"},
      {joined(replaced(l, 2, l[2] + "!")), "installer trusted comment does not verify"},
      {"garbage", "malformed installer signature: untrusted comment line too long"},
      {joined(Lines(l.begin(), l.begin() + 2)),
       "malformed installer signature: no trusted comment line"},
      {joined(Lines(l.begin(), l.begin() + 3)),
       "malformed installer signature: no global signature line"},
      {joined(replaced(l, 1, l[1].substr(0, l[1].find('=')))),
       "malformed installer signature: the signature line is not base64 of 74 bytes"},
      {joined(replaced(l, 3, l[3].substr(8))),
       "malformed installer signature: the global signature line is not base64 of 64 bytes"},
      {joined(replaced(l, 1, l[1] + "AAAA")),
       "malformed installer signature: signature line too long"},
      {joined(replaced(l, 0, "untrusted comment: " + std::string(2000, 'u'))),
       "malformed installer signature: untrusted comment line too long"},
      {joined(replaced(l, 1, with_algorithm(l[1], "Ex"))),
       "unsupported installer signature algorithm"},
  };
  for (const auto& [text, message] : cases) {
    const auto verdict = ours(text);
    // An accepted text ends the test, since there is no error to read; a wrong message only fails
    // its own row.
    ASSERT_FALSE(verdict.has_value()) << text;
    EXPECT_EQ(verdict.error().message, message) << text;
  }
}

TEST_F(SignatureSuite, PublicKeysAreReadAsMinisignWritesThem) {
  // The unedited line has to pass first, so that the refusals below come from the edits.
  EXPECT_TRUE(parse_installer_key(key().public_line).has_value());
  const std::string line = key().public_line;
  // A key is 2 + 8 + 32 = 42 bytes, which is 56 characters without padding: 52 characters decode
  // to 39 bytes and 60 to 45. The "-" belongs to the URL-safe alphabet, not the standard one.
  // Unlike signatures, keys have a single tag, so "ED" is refused here.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"", "not base64"},
      {line + " ", "not base64"},
      {"RW-" + line.substr(3), "not base64"},
      {line.substr(0, 52), "wrong length: not the base64 of 42 bytes"},
      {line + "AAAA", "wrong length: not the base64 of 42 bytes"},
      {"RUQ" + line.substr(3), "not an Ed25519 (\"Ed\") key"},  // "ED"
  };
  for (const auto& [text, message] : refused) {
    const auto parsed = parse_installer_key(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

}  // namespace
}  // namespace kelvo::commands::testing
