/*
 * Runs tables of hand-worked inputs through checked_installer_name and progress_percent and
 * compares the exact answers, with a few direct calls to installer_kind_of besides. A row's name
 * becomes part of its test's name, so names within a table must be unique and hold only letters,
 * digits and underscores. Accepted names are also cross-checked: the kind that comes with a
 * cleaned name must equal what installer_kind_of says of the expected name.
 */
#include "commands/installer_name.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "commands/update_download.hpp"

namespace kelvo::commands {
namespace {

struct NameCase {
  const char* name;
  std::string filename;
  std::string answer;  // the cleaned name, or the error message
  bool ok;
};

// With the 4 bytes of ".deb" this makes 128, the longest name accepted. It must stay above
// kNameCases, whose strings are built from it during static initialization in order of definition.
const std::string k124(124, 'a');

// The part after the last slash or backslash is cleaned first and judged afterwards: " ()" is
// dropped from a 131-byte name, which then passes at 128. Nothing left is a bad name, while
// leftovers without a known suffix are an unsupported kind: ".deb" loses its leading dot, becomes
// "deb" and fails the second way.
const NameCase kNameCases[] = {
    {"plain", "setup.AppImage", "setup.AppImage", true},
    {"windows_path_with_space", "C:\\Users\\me\\Downloads\\Setup 2.0.EXE", "Setup2.0.EXE", true},
    {"unix_path", "/home/me/kelvo_1.2.3_amd64.deb", "kelvo_1.2.3_amd64.deb", true},
    {"mixed_separators_last_wins", "dir/sub\\mixed/last.msi", "last.msi", true},
    {"backslash_after_slash", "a/b\\c.exe", "c.exe", true},
    {"climbing_out", "../../etc/evil.deb", "evil.deb", true},
    {"windows_climbing_out", "..\\..\\evil.exe", "evil.exe", true},
    {"dots_stripped_both_ends", "..setup.exe..", "setup.exe", true},
    {"brackets_and_non_ascii_dropped", "s\xc3\xa9tup (1) [x].deb", "stup1x.deb", true},
    {"control_characters_dropped", "Kelvo\tSetup\n.exe", "KelvoSetup.exe", true},
    {"inner_dots_kept", "a..b.AppImage", "a..b.AppImage", true},
    {"mixed_case_kind", "Setup.EXE", "Setup.EXE", true},
    {"kind_case_ignored", "x.ApPiMaGe", "x.ApPiMaGe", true},
    {"exactly_128_bytes", k124 + ".deb", k124 + ".deb", true},
    {"128_after_cleaning", k124 + " ()" + ".deb", k124 + ".deb", true},
    {"129_bytes", k124 + "a.deb", "bad installer name", false},
    {"many_leading_dots", std::string(300, '.') + "x.deb", "x.deb", true},
    {"empty", "", "bad installer name", false},
    {"only_dots", "....", "bad installer name", false},
    {"ends_with_separator", "setup.exe/", "bad installer name", false},
    {"only_dropped_characters", "\xe5\x90\x8d\xe5\x89\x8d", "bad installer name", false},
    {"bare_kind_loses_its_dot", ".deb", "unsupported installer kind", false},
    {"non_ascii_stem", "\xe5\x90\x8d.deb", "unsupported installer kind", false},
    {"tarball", "setup.tar.gz", "unsupported installer kind", false},
    {"kind_not_at_end", "setup.exe.txt", "unsupported installer kind", false},
    {"no_dot_before_kind", "setupexe", "unsupported installer kind", false},
    {"rpm", "kelvo.rpm", "unsupported installer kind", false},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class InstallerNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstallerNameTest, CleansAndChecks) {
  const auto& c = GetParam();
  const auto checked = checked_installer_name(c.filename);
  // Stops here on a wrong verdict, so the next comparison never sets a name against an error
  // message.
  ASSERT_EQ(checked.has_value(), c.ok) << (checked ? checked->file : checked.error().message);
  EXPECT_EQ(checked ? checked->file : checked.error().message, c.answer);
  if (checked) {
    EXPECT_EQ(checked->kind, installer_kind_of(c.answer));
  }
}

INSTANTIATE_TEST_SUITE_P(Names, InstallerNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(InstallerKind, BySuffixIgnoringCase) {
  EXPECT_EQ(installer_kind_of("a.EXE"), InstallerKind::exe);
  EXPECT_EQ(installer_kind_of("a.Msi"), InstallerKind::msi);
  EXPECT_EQ(installer_kind_of("a.AppImage"), InstallerKind::appimage);
  EXPECT_EQ(installer_kind_of("a.DEB"), InstallerKind::deb);
  EXPECT_EQ(installer_kind_of("a.deb.exe"), InstallerKind::exe);
  EXPECT_EQ(installer_kind_of("appimage"), std::nullopt);
}

struct PercentCase {
  const char* name;
  std::uint64_t received;
  std::uint64_t total;
  std::int32_t percent;
};

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Halves round up: 1 of 8 is 12.5 and gives 13, while 1 of 201 is just under 0.5 and gives 0. So
// 100 can show before the end (199 of 200 is 99.5). A total of 0 means -1 whatever was received,
// and the kMax rows need arithmetic that survives values where received * 100 would overflow 64
// bits.
const PercentCase kPercentCases[] = {
    {"half_rounds_away_from_zero", 1, 8, 13},
    {"quarter", 30, 120, 25},
    {"nothing_yet", 0, 8, 0},
    {"half_a_percent_rounds_up", 1, 200, 1},
    {"just_below_half", 1, 201, 0},
    {"third", 1, 3, 33},
    {"two_thirds", 2, 3, 67},
    {"almost_done_rounds_to_100", 199, 200, 100},
    {"below_almost", 397, 400, 99},
    {"complete", 8, 8, 100},
    {"over_full_is_capped", 9, 8, 100},
    {"far_over_full", kMax, 1, 100},
    {"huge_total", 1, kMax, 0},
    {"no_size_announced", 0, 0, -1},
    {"no_size_announced_with_bytes", 5, 0, -1},
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.name; }

class PercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentTest, RoundsAndCaps) {
  EXPECT_EQ(progress_percent(GetParam().received, GetParam().total), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(Percent, PercentTest, ::testing::ValuesIn(kPercentCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvo::commands
