// web-platform-tests: urltestdata.json and urltestdata-javascript-only.json (the URL
// constructor's cases), one reported case per entry. Other copies of the data can be named
// on the command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webapp/url/form_urlencoded.hpp"
#include "webapp/url/url.hpp"
#include "wpt_support.hpp"

namespace {

using nlohmann::json;
using webapp::url::Url;

// One entry of the data. The whole entry is kept in expected, so check() can see which fields it
// has.
struct UrlCase : wpt::CaseBase {
  std::string input;
  std::optional<std::string> base;
  json expected;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.label; }

// ValuesIn needs the cases when GoogleTest registers the parameterised tests, so run_main() has to
// fill data_files() before that.
std::vector<UrlCase> load_cases() {
  std::vector<UrlCase> cases;
  for (const std::string& path : wpt::data_files()) {
    wpt::DataFile file = wpt::read_data_file(path);
    if (wpt::add_placeholder_if_unusable(file, "urltestdata.json", true, cases)) continue;
    for (size_t i = 0; i < file.data.size(); ++i) {
      const json& entry = file.data[i];
      // Skipped comments still count, so index is the entry's position in the file and agrees with
      // the positions in repaired_entries.
      if (!entry.is_object()) continue;  // a comment
      UrlCase c;
      c.file = file.name;
      // Cases from either file look up known failures under this one name, while c.file keeps the
      // real name for the tallies.
      c.list = "urltestdata.json";
      c.index = i;
      c.input = entry.value("input", "");
      // A null base and an absent one both leave c.base empty.
      if (entry.contains("base") && entry["base"].is_string()) c.base = entry["base"];
      c.expected = entry;
      c.repaired = file.repaired_entries.count(i) > 0;
      c.label = file.name + " #" + std::to_string(i) + ": <" + c.input + "> " +
                (c.base ? "against <" + *c.base + ">" : "without base") +
                (c.repaired ? " (lone surrogates read as U+FFFD)" : "");
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Returns one text for each mismatch and an empty vector for a match. It reports nothing itself,
// because report() must first see whether the case is a known failure.
std::vector<std::string> check(const UrlCase& c) {
  std::vector<std::string> problems;
  const auto parsed = c.base ? Url::parse(c.input, *c.base) : Url::parse(c.input);
  if (c.expected.value("failure", false)) {
    if (parsed) problems.push_back("parsed to <" + parsed->href() + ">, expected a failure");
    // A URL that fails with no base also fails as a base: "about:blank" against it.
    if (!c.base && Url::parse("about:blank", c.input)) {
      problems.push_back("\"about:blank\" parsed against it as a base, expected a failure");
    }
    return problems;
  }
  // The comparisons below read the parsed URL, so an unexpected failure has to return first.
  if (!parsed) {
    problems.push_back("failed with " + parsed.error().name + ", expected <" +
                       c.expected.value("href", "") + ">");
    return problems;
  }
  const auto compare = [&](const char* what, const std::string& actual) {
    // An entry need not hold every field, and a field it lacks is not a mismatch.
    if (!c.expected.contains(what)) return;
    const std::string expected = c.expected[what];
    if (actual != expected) {
      problems.push_back(std::string(what) + ": got \"" + actual + "\", expected \"" + expected +
                         "\"");
    }
  };
  compare("href", parsed->href());
  compare("origin", parsed->origin());
  compare("protocol", parsed->protocol());
  compare("username", parsed->username());
  compare("password", parsed->password());
  compare("host", parsed->host());
  compare("hostname", parsed->hostname());
  compare("port", parsed->port());
  compare("pathname", parsed->pathname());
  compare("search", parsed->search());
  // searchParams: the URLSearchParams of the query, serialised again.
  compare("searchParams", webapp::url::serialize_form_urlencoded(
                              webapp::url::parse_form_urlencoded(parsed->query().value_or(""))));
  compare("hash", parsed->hash());
  return problems;
}

class UrlTestData : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestData, Parses) {
  const UrlCase& c = GetParam();
  // A placeholder for an unusable data file has no URL to parse, so it fails here and the
  // known-failure list is not asked.
  if (!c.missing.empty()) return wpt::fail_missing(c);
  // The base is part of the key even when there is none. A listed entry for such a case must
  // therefore say "base": null, since find() does not match an entry that lacks a field of the
  // key.
  json key = {{"input", c.input}, {"base", c.base ? json(*c.base) : json(nullptr)}};
  wpt::report(c, key, check(c));
}

// GoogleTest requires names that are unique within the suite and made of letters, digits and
// underscores. The index separates entries of one file, and the "js_" prefix separates the two
// default files, which both count from 0.
INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<UrlCase>& p) {
                           const UrlCase& c = p.param;
                           const std::string prefix =
                               c.file.find("javascript") != std::string::npos ? "js_" : "";
                           if (!c.missing.empty()) return "missing_" + std::to_string(p.index);
                           return prefix + wpt::test_name(c.index, c.input);
                         });

}  // namespace

// The program has its own main because the data files must be known before GoogleTest is
// initialised.
int main(int argc, char** argv) {
  return wpt::run_main(argc, argv, {"urltestdata.json", "urltestdata-javascript-only.json"});
}
