// web-platform-tests: toascii.json, the URL Standard's domain to ASCII seen through the URL
// parser and the host and hostname setters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "webapp/url/url.hpp"
#include "wpt_support.hpp"

namespace {

using nlohmann::json;
using webapp::url::Url;

struct ToAsciiCase : wpt::CaseBase {
  std::string input;
  std::optional<std::string> output;
};

void PrintTo(const ToAsciiCase& c, std::ostream* os) { *os << c.label; }

std::vector<ToAsciiCase> load_cases() {
  std::vector<ToAsciiCase> cases;
  for (const std::string& path : wpt::data_files()) {
    wpt::DataFile file = wpt::read_data_file(path);
    if (wpt::add_placeholder_if_unusable(file, "toascii.json", true, cases)) continue;
    for (size_t i = 0; i < file.data.size(); ++i) {
      const json& entry = file.data[i];
      if (!entry.is_object()) continue;
      ToAsciiCase c;
      c.file = file.name;
      c.list = "toascii.json";
      c.index = i;
      c.input = entry.value("input", "");
      if (entry.contains("output") && entry["output"].is_string()) c.output = entry["output"];
      c.repaired = file.repaired_entries.count(i) > 0;
      c.label = file.name + " #" + std::to_string(i) + ": <" + c.input + "> -> " +
                (c.output ? "<" + *c.output + ">" : "failure");
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::vector<std::string> check(const ToAsciiCase& c) {
  std::vector<std::string> problems;
  const auto url = Url::parse("https://" + c.input + "/x");
  if (c.output) {
    if (!url) {
      problems.push_back("URL failed with " + url.error().name);
    } else {
      if (url->host() != *c.output) problems.push_back("host: got \"" + url->host() + "\"");
      if (url->hostname() != *c.output)
        problems.push_back("hostname: got \"" + url->hostname() + "\"");
      if (url->pathname() != "/x") problems.push_back("pathname: got \"" + url->pathname() + "\"");
      if (url->href() != "https://" + *c.output + "/x") {
        problems.push_back("href: got \"" + url->href() + "\"");
      }
    }
  } else if (url) {
    problems.push_back("URL parsed to <" + url->href() + ">, expected a failure");
  }
  // The setters keep the old host when the new one fails.
  const std::string expected = c.output.value_or("x");
  Url with_host = *Url::parse("https://x/x");
  with_host.set_host(c.input);
  if (with_host.host() != expected)
    problems.push_back("host setter: got \"" + with_host.host() + "\"");
  Url with_hostname = *Url::parse("https://x/x");
  with_hostname.set_hostname(c.input);
  if (with_hostname.hostname() != expected) {
    problems.push_back("hostname setter: got \"" + with_hostname.hostname() + "\"");
  }
  return problems;
}

class ToAscii : public ::testing::TestWithParam<ToAsciiCase> {};

TEST_P(ToAscii, Converts) {
  const ToAsciiCase& c = GetParam();
  if (!c.missing.empty()) return wpt::fail_missing(c);
  wpt::report(c, json{{"input", c.input}}, check(c));
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<ToAsciiCase>& p) {
                           if (!p.param.missing.empty()) return std::string("missing");
                           return wpt::test_name(p.param.index, p.param.input);
                         });

}  // namespace

int main(int argc, char** argv) { return wpt::run_main(argc, argv, {"toascii.json"}); }
