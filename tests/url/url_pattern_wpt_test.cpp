// web-platform-tests: urlpatterntestdata.json, run the way WPT's urlpatterntests.js runs it:
// construct, compare every component's pattern string (deriving the ones the entry leaves
// out), then test() and exec() with the expected groups.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "webapp/url/url.hpp"
#include "webapp/url/url_pattern.hpp"
#include "wpt_support.hpp"

namespace {

using nlohmann::json;
using webapp::url::Url;
using webapp::url::UrlPattern;
using webapp::url::UrlPatternComponentResult;
using webapp::url::UrlPatternInit;
using webapp::url::UrlPatternInput;
using webapp::url::UrlPatternOptions;
using webapp::url::UrlPatternResult;

constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

struct PatternCase : wpt::CaseBase {
  json entry;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.label; }

std::vector<PatternCase> load_cases() {
  std::vector<PatternCase> cases;
  for (const std::string& path : wpt::data_files()) {
    wpt::DataFile file = wpt::read_data_file(path);
    if (wpt::add_placeholder_if_unusable(file, "urlpatterntestdata.json", true, cases)) continue;
    for (size_t i = 0; i < file.data.size(); ++i) {
      if (!file.data[i].is_object()) continue;
      PatternCase c;
      c.file = file.name;
      c.list = "urlpatterntestdata.json";
      c.index = i;
      c.entry = file.data[i];
      c.repaired = file.repaired_entries.count(i) > 0;
      c.label = file.name + " #" + std::to_string(i) + ": pattern " +
                wpt::describe(c.entry.value("pattern", json::array())) + " inputs " +
                wpt::describe(c.entry.value("inputs", json::array())) +
                (c.repaired ? " (lone surrogates read as U+FFFD)" : "");
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::optional<std::string>* member(UrlPatternInit& init, const std::string& key) {
  if (key == "protocol") return &init.protocol;
  if (key == "username") return &init.username;
  if (key == "password") return &init.password;
  if (key == "hostname") return &init.hostname;
  if (key == "port") return &init.port;
  if (key == "pathname") return &init.pathname;
  if (key == "search") return &init.search;
  if (key == "hash") return &init.hash;
  if (key == "baseURL") return &init.base_url;
  return nullptr;
}

const std::optional<std::string>& member(const UrlPatternInit& init, const std::string& key) {
  return *member(const_cast<UrlPatternInit&>(init), key);
}

UrlPatternInput to_input(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  UrlPatternInit init;
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      std::optional<std::string>* m = member(init, key);
      if (m != nullptr && v.is_string()) *m = v.get<std::string>();
    }
  }
  return init;
}

UrlPatternOptions to_options(const json& value) {
  UrlPatternOptions options;
  if (value.is_object()) options.ignore_case = value.value("ignoreCase", false);
  return options;
}

const std::string& pattern_component(const UrlPattern& p, const std::string& component) {
  if (component == "protocol") return p.protocol();
  if (component == "username") return p.username();
  if (component == "password") return p.password();
  if (component == "hostname") return p.hostname();
  if (component == "port") return p.port();
  if (component == "pathname") return p.pathname();
  if (component == "search") return p.search();
  return p.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& r,
                                                  const std::string& component) {
  if (component == "protocol") return r.protocol;
  if (component == "username") return r.username;
  if (component == "password") return r.password;
  if (component == "hostname") return r.hostname;
  if (component == "port") return r.port;
  if (component == "pathname") return r.pathname;
  if (component == "search") return r.search;
  return r.hash;
}

std::string url_getter(const Url& url, const std::string& component) {
  if (component == "protocol") return url.protocol();
  if (component == "hostname") return url.hostname();
  if (component == "port") return url.port();
  if (component == "pathname") return url.pathname();
  if (component == "search") return url.search();
  return url.hash();
}

bool contains(const json& list, const std::string& value) {
  if (!list.is_array()) return false;
  for (const json& v : list) {
    if (v == value) return true;
  }
  return false;
}

std::string show(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "undefined"; }

// The pattern string the harness expects for a component the entry does not spell out.
std::string derived_component(const json& entry, const std::string& component) {
  const json& pattern = entry["pattern"];
  const json empty_components = entry.value("exactly_empty_components", json::array());
  if (contains(empty_components, component)) return "";
  const bool dictionary = !pattern.empty() && pattern[0].is_object();
  // 1. The pattern's own value, when it gives one.
  if (dictionary && pattern[0].contains(component) && pattern[0][component].is_string() &&
      !pattern[0][component].get<std::string>().empty()) {
    return pattern[0][component];
  }
  // 2. A wildcard when an earlier component is given.
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
  if (dictionary) {
    for (const std::string& earlier : kEarlier.at(component)) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  // 3. The base URL's value, except for username and password.
  std::optional<std::string> base;
  if (dictionary && pattern[0].contains("baseURL") && pattern[0]["baseURL"].is_string() &&
      !pattern[0]["baseURL"].get<std::string>().empty()) {
    base = pattern[0]["baseURL"];
  } else if (pattern.size() > 1 && pattern[1].is_string()) {
    base = pattern[1];
  }
  if (base && component != "username" && component != "password") {
    const auto url = Url::parse(*base);
    if (url) {
      std::string value = url_getter(*url, component);
      if (component == "protocol" && !value.empty()) value.pop_back();
      if ((component == "search" || component == "hash") && !value.empty()) value.erase(0, 1);
      return value;
    }
  }
  // 4. The default wildcard.
  return "*";
}

std::vector<std::string> check(const json& entry) {
  std::vector<std::string> problems;
  const json pattern_args = entry.value("pattern", json::array());
  UrlPatternInput input = UrlPatternInit{};
  std::optional<std::string> base;
  UrlPatternOptions options;
  if (!pattern_args.empty()) input = to_input(pattern_args[0]);
  if (pattern_args.size() > 1) {
    if (pattern_args[1].is_string()) {
      base = pattern_args[1];
    } else {
      options = to_options(pattern_args[1]);
    }
  }
  if (pattern_args.size() > 2) options = to_options(pattern_args[2]);
  const auto created = UrlPattern::create_from_input(input, base, options);

  const json expected_obj = entry.value("expected_obj", json::object());
  if (expected_obj == "error") {
    if (created) problems.push_back("constructed, expected an error");
    return problems;
  }
  if (!created) {
    problems.push_back("constructor failed: " + created.error().message);
    return problems;
  }
  const UrlPattern& pattern = *created;
  for (const std::string component : kComponents) {
    const std::string expected = expected_obj.contains(component)
                                     ? expected_obj[component].get<std::string>()
                                     : derived_component(entry, component);
    const std::string& actual = pattern_component(pattern, component);
    if (actual != expected) {
      problems.push_back("pattern " + component + ": got \"" + actual + "\", expected \"" +
                         expected + "\"");
    }
  }

  const json inputs = entry.value("inputs", json::array());
  UrlPatternInput match_input = UrlPatternInit{};
  std::optional<std::string> match_base;
  if (!inputs.empty()) match_input = to_input(inputs[0]);
  if (inputs.size() > 1 && inputs[1].is_string()) match_base = inputs[1];
  const json expected_match = entry.value("expected_match", json());
  const auto matched = pattern.match(match_input, match_base);
  if (expected_match == "error") {
    if (matched) problems.push_back("test()/exec() did not throw");
    return problems;
  }
  if (!matched) {
    problems.push_back("test()/exec() threw: " + matched.error().message);
    return problems;
  }
  const bool tested = std::holds_alternative<std::string>(match_input)
                          ? pattern.test(std::get<std::string>(match_input), match_base)
                          : pattern.test(std::get<UrlPatternInit>(match_input));
  if (tested != !expected_match.is_null()) {
    problems.push_back(std::string("test() returned ") + (tested ? "true" : "false"));
  }
  if (expected_match.is_null()) {
    if (matched->has_value()) problems.push_back("exec() matched, expected null");
    return problems;
  }
  if (!matched->has_value()) {
    problems.push_back("exec() returned null");
    return problems;
  }
  const UrlPatternResult& result = **matched;

  const json expected_inputs = expected_match.value("inputs", inputs);
  if (result.inputs.size() != expected_inputs.size()) {
    problems.push_back("exec() inputs: " + std::to_string(result.inputs.size()) + " echoed, " +
                       std::to_string(expected_inputs.size()) + " expected");
  } else {
    for (size_t i = 0; i < result.inputs.size(); ++i) {
      const UrlPatternInput expected_input = to_input(expected_inputs[i]);
      if (const auto* s = std::get_if<std::string>(&result.inputs[i])) {
        const auto* e = std::get_if<std::string>(&expected_input);
        if (e == nullptr || *e != *s)
          problems.push_back("exec() inputs[" + std::to_string(i) + "]");
        continue;
      }
      const auto* e = std::get_if<UrlPatternInit>(&expected_input);
      const auto& a = std::get<UrlPatternInit>(result.inputs[i]);
      for (const std::string component : kComponents) {
        if (e == nullptr || member(a, component) != member(*e, component)) {
          problems.push_back("exec() inputs[" + std::to_string(i) + "]." + component);
        }
      }
    }
  }

  const json empty_components = entry.value("exactly_empty_components", json::array());
  for (const std::string component : kComponents) {
    json expected = expected_match.value(component, json());
    if (expected.is_null()) {
      // The default: an empty input, and group "0" unless the component is exactly empty.
      expected = {{"input", ""}, {"groups", json::object()}};
      if (!contains(empty_components, component)) expected["groups"]["0"] = "";
    }
    const UrlPatternComponentResult& actual = result_component(result, component);
    if (actual.input != expected.value("input", "")) {
      problems.push_back(component + ".input: got \"" + actual.input + "\", expected \"" +
                         expected.value("input", "") + "\"");
    }
    std::map<std::string, std::optional<std::string>> actual_groups(actual.groups.begin(),
                                                                    actual.groups.end());
    std::map<std::string, std::optional<std::string>> expected_groups;
    const json groups = expected.value("groups", json::object());
    for (const auto& [name, value] : groups.items()) {
      expected_groups[name] =
          value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    }
    if (actual_groups != expected_groups) {
      std::string text = component + ".groups: got {";
      for (const auto& [k, v] : actual_groups) text += " " + k + ": " + show(v);
      text += " }, expected {";
      for (const auto& [k, v] : expected_groups) text += " " + k + ": " + show(v);
      problems.push_back(text + " }");
    }
  }
  return problems;
}

class UrlPatternTestData : public ::testing::TestWithParam<PatternCase> {};

TEST_P(UrlPatternTestData, Matches) {
  const PatternCase& c = GetParam();
  if (!c.missing.empty()) return wpt::fail_missing(c);
  const json key = {{"pattern", c.entry.value("pattern", json::array())},
                    {"inputs", c.entry.value("inputs", json())}};
  wpt::report(c, key, check(c.entry));
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternTestData, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<PatternCase>& p) {
                           if (!p.param.missing.empty()) return std::string("missing");
                           return wpt::test_name(p.param.index, wpt::describe(p.param.entry.value(
                                                                    "pattern", json::array())));
                         });

}  // namespace

int main(int argc, char** argv) { return wpt::run_main(argc, argv, {"urlpatterntestdata.json"}); }
