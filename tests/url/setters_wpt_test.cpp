// web-platform-tests: setters_tests.json, the URL API's setters. The URL Pattern
// canonicalisation runs the same state overrides, so they are checked here too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webapp/url/url.hpp"
#include "wpt_support.hpp"

namespace {

using nlohmann::json;
using webapp::url::Url;

struct SetterCase : wpt::CaseBase {
  std::string attribute;
  std::string href;
  std::string new_value;
  json expected;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.label; }

std::vector<SetterCase> load_cases() {
  std::vector<SetterCase> cases;
  for (const std::string& path : wpt::data_files()) {
    wpt::DataFile file = wpt::read_data_file(path);
    if (wpt::add_placeholder_if_unusable(file, "setters_tests.json", false, cases)) continue;
    size_t index = 0;
    for (const auto& [attribute, entries] : file.data.items()) {
      if (attribute == "comment" || !entries.is_array()) continue;
      for (const json& entry : entries) {
        SetterCase c;
        c.file = file.name;
        c.list = "setters_tests.json";
        c.index = index++;
        c.attribute = attribute;
        c.href = entry.value("href", "");
        c.new_value = entry.value("new_value", "");
        c.expected = entry.value("expected", json::object());
        c.label = file.name + ": " + attribute + " = <" + c.new_value + "> on <" + c.href + ">";
        cases.push_back(std::move(c));
      }
    }
  }
  return cases;
}

std::string get(const Url& url, const std::string& attribute) {
  if (attribute == "href") return url.href();
  if (attribute == "origin") return url.origin();
  if (attribute == "protocol") return url.protocol();
  if (attribute == "username") return url.username();
  if (attribute == "password") return url.password();
  if (attribute == "host") return url.host();
  if (attribute == "hostname") return url.hostname();
  if (attribute == "port") return url.port();
  if (attribute == "pathname") return url.pathname();
  if (attribute == "search") return url.search();
  if (attribute == "hash") return url.hash();
  return "<no such attribute>";
}

void set(Url& url, const std::string& attribute, const std::string& value) {
  if (attribute == "href") (void)url.set_href(value);
  if (attribute == "protocol") url.set_protocol(value);
  if (attribute == "username") url.set_username(value);
  if (attribute == "password") url.set_password(value);
  if (attribute == "host") url.set_host(value);
  if (attribute == "hostname") url.set_hostname(value);
  if (attribute == "port") url.set_port(value);
  if (attribute == "pathname") url.set_pathname(value);
  if (attribute == "search") url.set_search(value);
  if (attribute == "hash") url.set_hash(value);
}

std::vector<std::string> check(const SetterCase& c) {
  std::vector<std::string> problems;
  auto url = Url::parse(c.href);
  if (!url) return {"<" + c.href + "> failed to parse: " + url.error().name};
  set(*url, c.attribute, c.new_value);
  for (const auto& [attribute, value] : c.expected.items()) {
    const std::string actual = get(*url, attribute);
    if (value.is_string() && actual != value.get<std::string>()) {
      problems.push_back(attribute + ": got \"" + actual + "\", expected \"" +
                         value.get<std::string>() + "\"");
    }
  }
  return problems;
}

class Setters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(Setters, Set) {
  const SetterCase& c = GetParam();
  if (!c.missing.empty()) return wpt::fail_missing(c);
  wpt::report(c, json{{"attribute", c.attribute}, {"href", c.href}, {"new_value", c.new_value}},
              check(c));
}

INSTANTIATE_TEST_SUITE_P(Wpt, Setters, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<SetterCase>& p) {
                           if (!p.param.missing.empty()) return std::string("missing");
                           return wpt::test_name(p.param.index,
                                                 p.param.attribute + "_" + p.param.new_value);
                         });

}  // namespace

int main(int argc, char** argv) { return wpt::run_main(argc, argv, {"setters_tests.json"}); }
