/*
 * Loads JSON test data, weighs the result of each case against a list of known failures and counts
 * the outcomes by data file. run_main() settles the file paths before it initialises GoogleTest,
 * because the cases are loaded during registration. read_data_file() repairs and parses one file,
 * and a case later ends in report() or fail_missing(), which add to the shared tallies printed at
 * the end of the run. The known-failure list is read once, on first use, and an entry counts only
 * if its Unicode range admits the running ICU.
 */
#include "wpt_support.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace wpt {
namespace {

// A function-local static is built on first use, so the list exists even for a caller that runs
// during static initialisation.
std::vector<std::string>& files_storage() {
  static std::vector<std::string> files;
  return files;
}

struct Tally {
  size_t passed = 0;
  size_t failed = 0;
  size_t known = 0;
  size_t missing = 0;
};

// Keyed by the data file's name. A file gets its entry when its first case reports, so a file with
// no case run has no line in the summary.
std::map<std::string, Tally>& tallies() {
  static std::map<std::string, Tally> t;
  return t;
}

// Prints "N passed, N failed" per data file when the run ends.
class SummaryEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const auto& [file, t] : tallies()) {
      std::printf("[ WPT      ] %s: %zu passed, %zu failed, %zu skipped as known failures%s\n",
                  file.c_str(), t.passed, t.failed, t.known,
                  t.missing > 0 ? " (data file absent: failed)" : "");
    }
  }
};

// Gives -1 for a character that is not a hex digit, by which escape_at() rejects the escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the \uXXXX escape at text[i] (the backslash); -1 if there is none.
int escape_at(const std::string& text, size_t i) {
  // The length is tested first, so i may lie past the end, as it can when the caller looks for the
  // second half of a pair.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// nlohmann-json refuses lone surrogate escapes, which a few entries hold on purpose. JavaScript
// hands them to the URL APIs as USVStrings, with each lone surrogate replaced by U+FFFD: do
// the same in the text, and note which top-level entries held one.
std::string repair_lone_surrogates(const std::string& text, std::set<size_t>& entries) {
  // This is a scanner for strings and nesting, not a JSON parser. Malformed text passes through
  // and is left for the real parser to refuse.
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  int depth = 0;
  size_t entry = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      // Depth 1 is directly inside the outer array, so a comma there separates two top-level
      // entries. Commas inside an entry are deeper, and those in strings do not get here.
      if (c == ',' && depth == 1) ++entry;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    const int unit = escape_at(text, i);
    if (unit < 0) {
      // Some other escape: copy it and the escaped character as they are.
      out += c;
      if (i + 1 < text.size()) out += text[++i];
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = escape_at(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        // Eleven here and one from the loop make the twelve characters of the pair.
        i += 11;
        continue;
      }
    }
    if (high || low) {
      // Only this one escape is replaced. Whatever follows is judged in its own turn, so two high
      // halves in a row give two replacements.
      out += "\\uFFFD";
      entries.insert(entry);
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

}  // namespace

const std::vector<std::string>& data_files() { return files_storage(); }

int run_main(int argc, char** argv, std::vector<std::string> default_names) {
  // Arguments that are not flags name data files to check instead of the defaults. They are
  // read before GoogleTest registers the cases, which is when the data is loaded.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Flags begin with a dash and are left for InitGoogleTest.
    if (!arg.empty() && arg[0] != '-') files_storage().push_back(arg);
  }
  if (files_storage().empty()) {
    for (const std::string& name : default_names) {
      files_storage().push_back(std::string(KELVO_WPT_DIR) + "/" + name);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SummaryEnvironment);
  return RUN_ALL_TESTS();
}

// Both kinds of failure, a file that does not open and text that is not JSON, come back in problem
// and not as an exception. The name is set before either can happen, so a failure can still be
// tied to its file.
DataFile read_data_file(const std::string& path) {
  DataFile file;
  file.path = path;
  const size_t slash = path.find_last_of('/');
  file.name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file.problem = "web-platform-tests data not found at " + path +
                   " (the ../shared/wpt folder beside the source tree, or a path given on the "
                   "command line)";
    return file;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = repair_lone_surrogates(buffer.str(), file.repaired_entries);
  file.data = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (file.data.is_discarded()) file.problem = "not valid JSON: " + path;
  return file;
}

std::string test_name(size_t index, std::string_view text) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%04zu", index);
  std::string name = prefix;
  name += '_';
  for (const char c : text) {
    // The limit counts the index prefix too. Names cut short here still differ by their index.
    if (name.size() >= 48) break;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ok) {
      name += c;
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  while (name.back() == '_') name.pop_back();
  return name;
}

std::string describe(const nlohmann::json& value) {
  // With the replace handler, bytes that are not UTF-8 come out as U+FFFD. The default handler
  // would throw while a failure message is being built.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// "15.1" -> {15, 1}; nullopt unless dot-separated decimal numbers.
std::optional<std::vector<int>> parse_version(const std::string& text) {
  std::vector<int> parts;
  size_t start = 0;
  while (true) {
    // When no dot is left, find() gives npos, the largest size_t, and min() turns it into the end
    // of the text.
    const size_t dot = std::min(text.find('.', start), text.size());
    // An empty part is refused, which covers "", "15..1" and a trailing dot as in "15.". At most
    // four digits means at most 9999, so value cannot overflow.
    if (dot == start || dot - start > 4) return std::nullopt;
    int value = 0;
    for (size_t i = start; i < dot; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    parts.push_back(value);
    if (dot == text.size()) return parts;
    start = dot + 1;
  }
}

// Compares versions part by part, missing parts being 0: "16" == "16.0".
int compare_versions(std::vector<int> a, std::vector<int> b) {
  const size_t n = std::max(a.size(), b.size());
  // Vectors compare element by element, but a shorter one that is a prefix counts as less, so {16}
  // would come before {16, 0} without the padding. The parameters are copies, so the caller's
  // versions keep their length.
  a.resize(n, 0);
  b.resize(n, 0);
  return a < b ? -1 : (a == b ? 0 : 1);
}

// Whether `running` lies in the entry's "unicode" range; `versions` gets the range as text,
// `problem` why the range cannot be read.
bool in_unicode_range(const nlohmann::json& entry, const std::string& running,
                      std::string& versions, std::string& problem) {
  // An entry without a range holds for every Unicode version.
  if (!entry.contains("unicode")) return true;
  const nlohmann::json& range = entry.at("unicode");
  if (!range.is_object() || range.empty()) {
    problem = "\"unicode\" is not an object with \"from\" and/or \"below\": " + describe(range);
    return false;
  }
  const auto version = parse_version(running);
  if (!version) {
    problem = "the running ICU's Unicode version \"" + running + "\" is not a version";
    return false;
  }
  bool inside = true;
  std::string from;
  std::string below;
  for (const auto& [bound, value] : range.items()) {
    // A value that is not a string gives no limit, so the number 15.1 is refused just like the
    // text "15.x".
    const auto limit = value.is_string() ? parse_version(value.get<std::string>()) : std::nullopt;
    if ((bound != "from" && bound != "below") || !limit) {
      problem = "unusable \"unicode\" bound \"" + bound + "\": " + describe(value);
      return false;
    }
    (bound == "from" ? from : below) = value.get<std::string>();
    const int order = compare_versions(*version, *limit);
    // "from" includes its version and "below" excludes it: with 15.1 running, "from" 15.1 holds
    // and "below" 15.1 does not. The loop goes on after a miss, so an unusable second bound is
    // still reported.
    if (bound == "below" ? order >= 0 : order < 0) inside = false;
  }
  versions = "Unicode";
  if (!from.empty()) versions += " from " + from;
  if (!below.empty()) versions += " below " + below;
  return inside;
}

}  // namespace

std::string icu_unicode_version() {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  std::string text = std::to_string(v[0]) + "." + std::to_string(v[1]);
  // The third part appears only when it is not zero: 15.0.0 gives "15.0", while 14.0.1 stays
  // whole.
  if (v[2] != 0) text += "." + std::to_string(v[2]);
  return text;
}

KnownFailures::KnownFailures(nlohmann::json list, std::string unicode_version)
    : m_list(std::move(list)), m_unicode_version(std::move(unicode_version)) {
  // A list that could not be read becomes an empty object, so no case counts as a known failure.
  if (m_list.is_discarded() || !m_list.is_object()) m_list = nlohmann::json::object();
}

const KnownFailures& KnownFailures::get() {
  static const KnownFailures list = [] {
    nlohmann::json data;
    std::ifstream in(KELVO_WPT_KNOWN_FAILURES);
    if (in) data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    return KnownFailures(std::move(data), icu_unicode_version());
  }();
  return list;
}

// Gives the first entry that matches the key and applies to the running Unicode version. A null
// reason with an empty problem means the case is not listed.
KnownFailures::Match KnownFailures::find(const std::string& file, const nlohmann::json& key) const {
  Match match;
  const auto it = m_list.find(file);
  if (it == m_list.end() || !it->is_array()) return match;
  for (const nlohmann::json& entry : *it) {
    if (!entry.is_object()) continue;
    bool same = true;
    for (const auto& [field, value] : key.items()) {
      // The entry must hold every field of the key with an equal value, but it may hold more,
      // which is how "reason" and "unicode" stay out of the comparison.
      if (!entry.contains(field) || entry.at(field) != value) same = false;
    }
    if (!same || !entry.contains("reason") || !entry.at("reason").is_string()) continue;
    std::string versions;
    std::string problem;
    if (in_unicode_range(entry, m_unicode_version, versions, problem)) {
      // This points into m_list and is not a copy, so a Match must not outlive the KnownFailures
      // it came from.
      match.reason = entry.at("reason").get_ptr<const std::string*>();
      match.versions = std::move(versions);
      return match;
    }
    // Out of range without a problem, the search goes on, so one case may be listed several times
    // with different ranges. An unreadable range ends the search.
    if (!problem.empty()) {
      match.problem = std::move(problem);
      return match;
    }
  }
  return match;
}

// Turns the problems of one case into one outcome: passed, failed or skipped as known. The order
// of the checks matters, because an unusable range fails the case even if it has no problems.
void report(const CaseBase& c, const nlohmann::json& key,
            const std::vector<std::string>& problems) {
  Tally& t = tallies()[c.file];
  const KnownFailures& list = KnownFailures::get();
  const KnownFailures::Match known = list.find(c.list, key);
  std::string details;
  for (const std::string& p : problems) details += "\n  " + p;
  if (!known.problem.empty()) {
    ++t.failed;
    ADD_FAILURE() << "wpt_known_failures.json lists " << describe(key) << " with " << known.problem
                  << details;
    return;
  }
  if (known.reason != nullptr) {
    // A listed case that passes is a failure, which keeps outdated entries from staying in the
    // list.
    if (problems.empty()) {
      ++t.failed;
      ADD_FAILURE() << "listed in wpt_known_failures.json ("
                    << (known.versions.empty() ? "" : known.versions + ": ") << *known.reason
                    << ") but passes now with ICU's Unicode " << list.unicode_version()
                    << ": take it off the list"
                    << (known.versions.empty() ? "" : ", or narrow its \"unicode\" range");
      return;
    }
    // Counted first, because GTEST_SKIP returns from this function. It does not leave the calling
    // test body, so a test should call report() last.
    ++t.known;
    GTEST_SKIP() << "known failure: " << *known.reason << details;
  }
  if (!problems.empty()) {
    ++t.failed;
    ADD_FAILURE() << c.label << details;
    return;
  }
  ++t.passed;
}

void fail_missing(const CaseBase& c) {
  ++tallies()[c.file].missing;
  ADD_FAILURE() << c.missing;
}

}  // namespace wpt
