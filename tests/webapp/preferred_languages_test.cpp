// The user's languages from the locale variables: which variable wins, how a locale name
// becomes a language tag, and what malformed values leave.

#include "webapp/core/preferred_languages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace webapp {
namespace {

using Tags = std::vector<std::string>;

// Two tables check the path from locale variables to language tags at two levels. The first gives
// all four variables to preferred_languages and compares the whole ordered list. The second gives
// one locale name to language_tag_from_locale and compares a single tag or its absence. The rows
// differ on bad input: a malformed name yields no tag by itself, while the list still falls back
// to en-US when nothing usable is left. Each row's label serves both as its test name and as its
// printed form.
struct VariablesCase {
  const char* label;
  // Filled by position, so the order of the four strings in a row decides which variable is
  // tested. An empty string stands for a variable that is not set, as in the Unset row.
  LocaleVariables variables;
  // Order and duplicates count, since whole vectors are compared. For pt_BR:pt_PT:en the list is
  // pt-BR, pt, pt-PT, en: the bare language follows its first regional tag and is not repeated
  // after the second.
  Tags languages;
  // GoogleTest finds this through argument-dependent lookup and prints the label instead of the
  // raw bytes of the row.
  friend void PrintTo(const VariablesCase& row, std::ostream* out) { *out << row.label; }
};

class PreferredLanguages : public ::testing::TestWithParam<VariablesCase> {};

TEST_P(PreferredLanguages, FollowTheMessagesLocale) {
  EXPECT_EQ(preferred_languages(GetParam().variables), GetParam().languages);
}

// Fields: LC_ALL, LC_MESSAGES, LANGUAGE, LANG.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferredLanguages,
    ::testing::Values(
        VariablesCase{"Lang", {"", "", "", "fa_IR.UTF-8"}, {"fa-IR", "fa"}},
        VariablesCase{"LangWithoutRegion", {"", "", "", "de.UTF-8"}, {"de"}},
        VariablesCase{"LanguageList", {"", "", "de:fr", "en_US.UTF-8"}, {"de", "fr"}},
        VariablesCase{"LanguageRegionsKeepTheirOrder",
                      {"", "", "pt_BR:pt_PT:en", "en_US.UTF-8"},
                      {"pt-BR", "pt", "pt-PT", "en"}},
        VariablesCase{
            "LanguageDuplicatesOnce", {"", "", "fr:fr_FR:fr", "fr_FR.UTF-8"}, {"fr", "fr-FR"}},
        VariablesCase{"LcAllBeatsLcMessagesAndLang",
                      {"sv_SE.UTF-8", "nl_NL.UTF-8", "", "it_IT.UTF-8"},
                      {"sv-SE", "sv"}},
        VariablesCase{
            "LcMessagesBeatsLang", {"", "nl_NL.UTF-8", "", "it_IT.UTF-8"}, {"nl-NL", "nl"}},
        VariablesCase{"LanguageBeatsLcAll", {"sv_SE.UTF-8", "", "de:fr", ""}, {"de", "fr"}},
        VariablesCase{"C", {"", "", "", "C"}, {"en-US"}},
        VariablesCase{"CUtf8", {"", "", "", "C.UTF-8"}, {"en-US"}},
        VariablesCase{"Posix", {"", "", "", "POSIX"}, {"en-US"}},
        VariablesCase{"Unset", {"", "", "", ""}, {"en-US"}},
        // The C library ignores LANGUAGE for the C locale itself, but not for C.UTF-8.
        VariablesCase{"LanguageIgnoredUnderC", {"", "", "de:fr", "C"}, {"en-US"}},
        VariablesCase{"LanguageIgnoredUnderPosix", {"", "", "de", "POSIX"}, {"en-US"}},
        VariablesCase{"LanguageIgnoredWithoutLocale", {"", "", "de:fr", ""}, {"en-US"}},
        VariablesCase{"LanguageIgnoredUnderCFromLcAll", {"C", "", "de", "fr_FR.UTF-8"}, {"en-US"}},
        VariablesCase{"LanguageCountsUnderCUtf8", {"", "", "de:fr", "C.UTF-8"}, {"de", "fr"}},
        VariablesCase{"CInLanguage", {"", "", "de:C", "de_DE.UTF-8"}, {"de", "en-US"}},
        // Malformed values: what is left without them.
        VariablesCase{"MalformedLanguageEntryDropped",
                      {"", "", "de:!!:x:fr_FRANCE:fr", "en_US.UTF-8"},
                      {"de", "fr"}},
        VariablesCase{"NothingUsableInLanguage", {"", "", ":;:", "fa_IR.UTF-8"}, {"fa-IR", "fa"}},
        VariablesCase{"MalformedLang", {"", "", "", "../../etc"}, {"en-US"}},
        VariablesCase{"MalformedLangIgnoresLanguage", {"", "", "de", "not a locale"}, {"en-US"}},
        VariablesCase{"OtherCodeset", {"", "", "", "ja_JP.eucJP"}, {"ja-JP", "ja"}}),
    [](const ::testing::TestParamInfo<VariablesCase>& row) {
      // The label becomes the last part of the test name, so it must be unique within its table
      // and hold only letters, digits and underscores.
      return std::string(row.param.label);
    });

struct LocaleCase {
  const char* label;
  const char* locale;
  // Empty when the name as a whole is refused: de_DE. with nothing after the dot gives no tag, not
  // de-DE. A well-formed but unmapped modifier such as @euro is merely dropped.
  std::optional<std::string> tag;
  friend void PrintTo(const LocaleCase& row, std::ostream* out) { *out << row.label; }
};

class LanguageTagFromLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageTagFromLocale, IsAValidTagOrNothing) {
  // Two optionals are equal when both are empty or both hold the same string, so one comparison
  // covers accepted and refused names.
  EXPECT_EQ(language_tag_from_locale(GetParam().locale), GetParam().tag);
}

// A modifier's place in the tag depends on its kind. For sr_RS.UTF-8@latin the codeset goes and
// the script lands between language and region, giving sr-Latn-RS, while @valencia is a variant
// and ends the tag, giving ca-ES-valencia.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageTagFromLocale,
    ::testing::Values(
        LocaleCase{"LanguageOnly", "de", "de"}, LocaleCase{"Region", "pt_BR", "pt-BR"},
        LocaleCase{"Codeset", "fa_IR.UTF-8", "fa-IR"},
        LocaleCase{"ThreeLetterLanguage", "fil_PH.UTF-8", "fil-PH"},
        LocaleCase{"NumericRegion", "es_419", "es-419"},
        LocaleCase{"CaseNormalised", "EN_gb.utf8", "en-GB"},
        LocaleCase{"ScriptModifier", "sr_RS.UTF-8@latin", "sr-Latn-RS"},
        LocaleCase{"CyrillicModifier", "uz_UZ@cyrillic", "uz-Cyrl-UZ"},
        LocaleCase{"VariantModifier", "ca_ES.UTF-8@valencia", "ca-ES-valencia"},
        LocaleCase{"OtherModifierDropped", "de_DE@euro", "de-DE"}, LocaleCase{"C", "C", "en-US"},
        LocaleCase{"CUtf8", "C.utf8", "en-US"}, LocaleCase{"Posix", "POSIX", "en-US"},
        LocaleCase{"Empty", "", std::nullopt}, LocaleCase{"OneLetter", "d", std::nullopt},
        LocaleCase{"LongLanguage", "german", std::nullopt},
        LocaleCase{"LongRegion", "de_DEU", std::nullopt},
        LocaleCase{"EmptyRegion", "de_", std::nullopt},
        LocaleCase{"EmptyCodeset", "de_DE.", std::nullopt},
        LocaleCase{"EmptyModifier", "de_DE@", std::nullopt},
        LocaleCase{"Path", "/usr/lib/locale/de", std::nullopt},
        LocaleCase{"Digits", "12_DE", std::nullopt}, LocaleCase{"Space", "de DE", std::nullopt},
        LocaleCase{"HyphenatedAlready", "de-DE", std::nullopt},
        LocaleCase{"NonAscii", "d\xc3\xa9_DE", std::nullopt},
        LocaleCase{"HeaderInjection", "de\r\nX-Evil: 1", std::nullopt}),
    [](const ::testing::TestParamInfo<LocaleCase>& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace webapp
