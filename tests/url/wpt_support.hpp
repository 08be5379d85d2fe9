#pragma once
// Shared pieces of the web-platform-tests runners: where the data lives, reading a data file
// whole (lone surrogate escapes included), the list of known failures, one reported case per
// data entry, and the pass counts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wpt {

// The data files this run reads: the command-line arguments that are not GoogleTest flags,
// or `defaults` in the folder compiled in (../shared/wpt next to the source tree).
const std::vector<std::string>& data_files();
int run_main(int argc, char** argv, std::vector<std::string> default_names);

struct DataFile {
  std::string path;
  std::string name;     // file name, for messages and the known-failure list
  std::string problem;  // why it could not be read; empty when it was
  nlohmann::json data;
  // Top-level entries whose text held lone UTF-16 surrogate escapes. They were read as
  // U+FFFD, as WebIDL's USVString conversion does before a URL API sees them.
  std::set<size_t> repaired_entries;
};
DataFile read_data_file(const std::string& path);

// What every case carries besides its own data.
struct CaseBase {
  std::string file;       // file name
  std::string list;       // its known-failure list section: the data format, whatever the file
  size_t index = 0;       // position in the file
  std::string missing;    // non-empty: a placeholder for a file that could not be read
  bool repaired = false;  // held lone surrogates, read as U+FFFD
  std::string label;      // a readable description of the case
};

// When `file` could not be read, or its top level is not an array (`want_array`) or an object,
// adds one placeholder case that reports why, so the run shows the problem instead of
// passing on no cases; answers whether it did.
template <typename Case>
bool add_placeholder_if_unusable(const DataFile& file, const std::string& list, bool want_array,
                                 std::vector<Case>& cases) {
  const bool shape_ok = want_array ? file.data.is_array() : file.data.is_object();
  if (file.problem.empty() && shape_ok) return false;
  Case c;
  c.file = file.name;
  c.list = list;
  c.missing = !file.problem.empty()
                  ? file.problem
                  : std::string(want_array ? "not an array: " : "not an object: ") + file.path;
  c.label = c.missing;
  cases.push_back(std::move(c));
  return true;
}

// A GoogleTest name from an index and some text: [A-Za-z0-9_], short, unique by index.
std::string test_name(size_t index, std::string_view text);
std::string describe(const nlohmann::json& value);  // compact JSON, for messages

// The Unicode version of the ICU this process runs with ("15.0", "16.0"): IDNA follows it.
std::string icu_unicode_version();

// Known failures, from wpt_known_failures.json in the source tree: file name to entries,
// each with the fields that identify the case and a "reason". An entry may also hold only for
// some Unicode versions of ICU: "unicode": {"from": "15.0", "below": "16.0"}, either bound
// optional; under any other version the case is an ordinary test.
class KnownFailures {
 public:
  static const KnownFailures& get();  // the source tree's list, for this process's ICU
  KnownFailures(nlohmann::json list, std::string unicode_version);

  struct Match {
    const std::string* reason = nullptr;  // nullptr: not listed for this Unicode version
    std::string versions;                 // the entry's range, e.g. "Unicode below 15.1"
    std::string problem;                  // non-empty: the entry cannot be read
  };
  // The entry for `key` (fields of the case, as JSON) that holds for this Unicode version.
  Match find(const std::string& file, const nlohmann::json& key) const;
  const std::string& unicode_version() const { return m_unicode_version; }

 private:
  nlohmann::json m_list;
  std::string m_unicode_version;
};

// Reports one case: its problems (empty when it passed), against the known-failure list.
// A case listed for this Unicode version that fails is skipped with the listed reason; one
// that passes fails, so the list shrinks.
void report(const CaseBase& c, const nlohmann::json& key, const std::vector<std::string>& problems);
// A placeholder case for a data file that is absent or unusable: it fails, so a run that
// could not read the data is never green.
void fail_missing(const CaseBase& c);

}  // namespace wpt
