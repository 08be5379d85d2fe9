// url_bench [urltestdata.json]: parses every input of the WPT URL data, and matches the
// policy's scope pattern against them, each beside a std::string copy of the same inputs, and
// prints the ratio to that floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "webapp/url/url.hpp"
#include "webapp/url/url_pattern.hpp"

namespace {

using webapp::url::Url;

struct Input {
  std::string text;
  std::optional<Url> base;
};

std::string g_data_path = std::string(KELVO_WPT_DIR) + "/urltestdata.json";

const std::vector<Input>& inputs() {
  static const std::vector<Input> list = [] {
    std::vector<Input> out;
    std::ifstream in(g_data_path);
    const auto data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!data.is_array()) return out;
    for (const auto& entry : data) {
      if (!entry.is_object() || !entry.contains("input")) continue;
      Input input;
      input.text = entry["input"].get<std::string>();
      // Bases are parsed once, outside the timed loop: what is timed is the input.
      if (entry.contains("base") && entry["base"].is_string()) {
        auto base = Url::parse(entry["base"].get<std::string>());
        if (!base) continue;
        input.base = std::move(*base);
      }
      out.push_back(std::move(input));
    }
    return out;
  }();
  return list;
}

void set_per_url(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(inputs().size()));
  state.counters["per_url"] = benchmark::Counter(
      static_cast<double>(inputs().size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StringCopy(benchmark::State& state) {
  for (auto _ : state) {
    for (const Input& input : inputs()) {
      std::string copy = input.text;
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
  }
  set_per_url(state);
}
BENCHMARK(BM_StringCopy);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    for (const Input& input : inputs()) {
      auto url = Url::parse(input.text, input.base ? &*input.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  set_per_url(state);
}
BENCHMARK(BM_Parse);

void BM_ParseAndSerialize(benchmark::State& state) {
  for (auto _ : state) {
    for (const Input& input : inputs()) {
      auto url = Url::parse(input.text, input.base ? &*input.base : nullptr);
      if (url) {
        std::string href = url->href();
        benchmark::DoNotOptimize(href.data());
      }
    }
  }
  set_per_url(state);
}
BENCHMARK(BM_ParseAndSerialize);

// The access check's remote-page test: parse the page URL and match every component.
void BM_ScopePatternTest(benchmark::State& state) {
  const auto pattern = webapp::url::compile_scope_pattern("https://*.kelvo.app");
  if (!pattern) {
    state.SkipWithError("the scope pattern does not compile");
    return;
  }
  for (auto _ : state) {
    for (const Input& input : inputs()) {
      // Not const: Google Benchmark 1.8 and later deprecate DoNotOptimize on a const value.
      bool matched =
          input.base ? pattern->test(input.text, input.base->href()) : pattern->test(input.text);
      benchmark::DoNotOptimize(matched);
    }
  }
  set_per_url(state);
}
BENCHMARK(BM_ScopePatternTest);

// Whether a run ended with an error or a skip. Google Benchmark 1.8 replaced the run's
// error_occurred flag with a skipped state; Debian 12 has 1.7, Debian 13 has 1.9.
template <class Run>
bool run_did_not_finish(const Run& run) {
  if constexpr (requires { run.skipped; }) {
    return static_cast<int>(run.skipped) != 0;
  } else {
    return run.error_occurred;
  }
}

// The console output, then each benchmark's time over the copy's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run_did_not_finish(run)) {
        m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto floor = m_times.find("BM_StringCopy");
    if (floor == m_times.end() || floor->second <= 0) return;
    const double n = static_cast<double>(inputs().size());
    std::printf("\n%zu inputs from %s\n", inputs().size(), g_data_path.c_str());
    for (const auto& [name, time] : m_times) {
      std::printf("%-24s %9.1f ns per URL  %7.1fx the std::string copy\n", name.c_str(), time / n,
                  time / floor->second);
    }
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_data_path = argv[1];
  if (inputs().empty()) {
    std::fprintf(stderr, "url_bench: no inputs read from %s\n", g_data_path.c_str());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
