// The known-failure list's Unicode ranges: an entry holds only for the ICU whose Unicode
// version lies in its range, so a newer ICU runs the case as an ordinary test.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "wpt_support.hpp"

namespace {

using nlohmann::json;

// One listed case whose entry carries `unicode` (absent when null).
json list_with(const json& unicode) {
  json entry = {{"input", "a.com"}, {"reason", "because"}};
  if (!unicode.is_null()) entry["unicode"] = unicode;
  return json{{"toascii.json", json::array({entry})}};
}

struct RangeCase {
  const char* unicode;  // the entry's "unicode" value as JSON, or "" for none
  const char* running;  // the ICU's Unicode version
  bool listed;
  const char* versions;
};

TEST(WptKnownFailures, AnEntryHoldsOnlyWithinItsUnicodeRange) {
  const RangeCase cases[] = {
      {"", "15.0", true, ""},
      {"", "16.0", true, ""},
      {R"({"below": "15.1"})", "15.0", true, "Unicode below 15.1"},
      {R"({"below": "15.1"})", "14.0.1", true, "Unicode below 15.1"},
      {R"({"below": "15.1"})", "15.1", false, ""},
      {R"({"below": "15.1"})", "16.0", false, ""},
      {R"({"from": "15.0", "below": "16.0"})", "14.0", false, ""},
      {R"({"from": "15.0", "below": "16.0"})", "15.0", true, "Unicode from 15.0 below 16.0"},
      {R"({"from": "15.0", "below": "16.0"})", "15.1", true, "Unicode from 15.0 below 16.0"},
      {R"({"from": "15.0", "below": "16.0"})", "16.0", false, ""},
      {R"({"from": "16"})", "16.0", true, "Unicode from 16"},
      {R"({"from": "16"})", "15.1", false, ""},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.unicode) + " with Unicode " + c.running);
    const wpt::KnownFailures list(list_with(*c.unicode ? json::parse(c.unicode) : json()),
                                  c.running);
    const auto match = list.find("toascii.json", json{{"input", "a.com"}});
    EXPECT_EQ(match.problem, "");
    EXPECT_EQ(match.reason != nullptr, c.listed);
    if (match.reason != nullptr) {
      EXPECT_EQ(*match.reason, "because");
    }
    EXPECT_EQ(match.versions, c.versions);
    EXPECT_EQ(list.find("toascii.json", json{{"input", "b.com"}}).reason, nullptr);
  }
}

TEST(WptKnownFailures, AnUnusableRangeIsAProblemNotASilentMiss) {
  const char* const ranges[] = {
      R"("15.1")",              // not an object
      R"({})",                  // no bound
      R"({"below": 15.1})",     // a number, not a version text
      R"({"below": "15.x"})",   // not a version
      R"({"below": "15..1"})",  // empty part
      R"({"upto": "16.0"})",    // unknown bound
      R"({"from": "15", "to": ""})",
  };
  for (const char* range : ranges) {
    SCOPED_TRACE(range);
    const wpt::KnownFailures list(list_with(json::parse(range)), "15.0");
    const auto match = list.find("toascii.json", json{{"input", "a.com"}});
    EXPECT_EQ(match.reason, nullptr);
    EXPECT_NE(match.problem, "");
  }
}

// Every entry of the list in the source tree is readable whatever the ICU, and names a case
// by fields and a reason.
TEST(WptKnownFailures, TheSourceTreeListIsReadable) {
  std::ifstream in(KELVO_WPT_KNOWN_FAILURES);
  ASSERT_TRUE(in) << KELVO_WPT_KNOWN_FAILURES;
  const json data = json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(data.is_object());
  const wpt::KnownFailures list(data, wpt::icu_unicode_version());
  for (const auto& [file, entries] : data.items()) {
    if (file == "//") continue;
    ASSERT_TRUE(entries.is_array()) << file;
    for (const json& entry : entries) {
      ASSERT_TRUE(entry.is_object()) << file;
      EXPECT_TRUE(entry.contains("reason") && entry["reason"].is_string()) << entry.dump();
      json key = entry;
      key.erase("reason");
      key.erase("unicode");
      EXPECT_FALSE(key.empty()) << entry.dump();
      EXPECT_EQ(list.find(file, key).problem, "") << entry.dump();
    }
  }
}

TEST(WptKnownFailures, IcuReportsAUnicodeVersion) {
  const std::string version = wpt::icu_unicode_version();
  // The oldest ICU this builds with, Debian 12's ICU 72, has Unicode 15.0.
  const wpt::KnownFailures list(list_with(json{{"from", "15.0"}}), version);
  EXPECT_NE(list.find("toascii.json", json{{"input", "a.com"}}).reason, nullptr) << version;
}

}  // namespace
