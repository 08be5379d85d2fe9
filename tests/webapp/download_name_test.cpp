// Names for downloads: what a page or server suggests, made safe to create in the user's
// download folder, and the numbered names tried when it is taken.

#include "webapp/core/download_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace webapp {
namespace {

template <typename Case>
std::string row_name(const ::testing::TestParamInfo<Case>& row) {
  return row.param.label;
}

struct NameCase {
  const char* label;
  std::string suggested;
  std::string safe;
  friend void PrintTo(const NameCase& row, std::ostream* out) { *out << row.label; }
};

class SafeDownloadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadName, KeepsOnlyTheLastComponentWithoutLeadingDots) {
  EXPECT_EQ(safe_download_name(GetParam().suggested), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafeDownloadName,
    ::testing::Values(
        NameCase{"Plain", "report.pdf", "report.pdf"},
        NameCase{"Relative", "../../report.pdf", "report.pdf"},
        NameCase{"Absolute", "/etc/passwd", "passwd"}, NameCase{"Hidden", ".bashrc", "bashrc"},
        NameCase{"HiddenInAPath", "a/..profile", "profile"},
        NameCase{"DotsOnly", "...", "download"}, NameCase{"ParentOnly", "x/..", "download"},
        NameCase{"TrailingSlash", "folder/", "download"}, NameCase{"Empty", "", "download"},
        NameCase{"InnerDotsStay", "a..b.tar.gz", "a..b.tar.gz"},
        NameCase{"SpacesStay", " my file (1).txt", " my file (1).txt"},
        NameCase{"BackslashIsAName", "..\\x.txt", "\\x.txt"},
        NameCase{"Utf8", "\xD8\xAA\xD8\xB9.pdf", "\xD8\xAA\xD8\xB9.pdf"}),
    row_name<NameCase>);

struct NumberedCase {
  const char* label;
  std::string safe;
  unsigned n;
  std::string expected;
  friend void PrintTo(const NumberedCase& row, std::ostream* out) { *out << row.label; }
};

class NumberedDownloadName : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedDownloadName, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(numbered_download_name(GetParam().safe, GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberedDownloadName,
    ::testing::Values(NumberedCase{"First", "report.pdf", 0, "report.pdf"},
                      NumberedCase{"Second", "report.pdf", 1, "report (1).pdf"},
                      NumberedCase{"Later", "report.pdf", 12, "report (12).pdf"},
                      NumberedCase{"NoExtension", "README", 2, "README (2)"},
                      NumberedCase{"LastDotOnly", "backup.tar.gz", 1, "backup.tar (1).gz"},
                      NumberedCase{"TrailingDot", "report.", 1, "report (1)."}),
    row_name<NumberedCase>);

// A name is at most 255 bytes: a long stem gives way, never the number or the extension, and
// a cut never splits a UTF-8 sequence.
TEST(DownloadNameLength, LongNamesAreCutToFitWithTheirNumberAndExtension) {
  const std::string stem(300, 'a');
  EXPECT_EQ(safe_download_name(stem + ".pdf"), std::string(251, 'a') + ".pdf");
  EXPECT_EQ(numbered_download_name(safe_download_name(stem + ".pdf"), 3),
            std::string(247, 'a') + " (3).pdf");

  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xD8\xAA";  // two bytes each
  const std::string cut = numbered_download_name(safe_download_name(wide + ".pdf"), 1);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_TRUE(cut.ends_with(" (1).pdf")) << cut;
  EXPECT_EQ((cut.size() - 8) % 2, 0u) << "a character was split";

  // An extension too long to keep whole is treated as part of the stem.
  const std::string long_extension = "a." + std::string(300, 'x');
  EXPECT_EQ(safe_download_name(long_extension).size(), kMaxFileNameBytes);
  EXPECT_TRUE(numbered_download_name(safe_download_name(long_extension), 9).ends_with(" (9)"));
}

}  // namespace
}  // namespace webapp
