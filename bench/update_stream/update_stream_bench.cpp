// The update download end to end: a 64 MiB installer streamed in 1 MiB chunks, each sent as
// its base64 text, through the real page-side API into the scratch file, beside bare
// baselines in the same process and run.
//
//   product     the real configuration, dispatcher, setup step and update record; the page
//               at https://app.kelvo.app listens to the progress events as the panel does,
//               calls kelvo_update_begin and then awaits kelvo_update_chunk once per chunk.
//   bare        a plain main-world script message handler with reply, in a view of its own:
//               it receives the same strings, decodes them with the product's decoder and
//               appends them to a file kept open. The same decoder, so the ratio shows what
//               the channel and the commands cost, not which decoder is faster.
//   bare-glib   the same with g_base64_decode, the decoder a plain handler would pick up
//               first.
//
// The pages make their chunks once (not timed) from the same pseudo-random bytes, which this
// program also makes, so each run's file is compared with the bytes it should hold. Only the
// stream is timed, in the page, with performance.now(): from begin (bare: the first chunk)
// to the answer of the last chunk. Sides take turns, in a different order each round.
// Figures are MB/s (10^6 bytes) of installer bytes, medians over the rounds, and the CPU time
// the UI process and the web processes spent on one stream: the stream is one call after
// the other, so whichever process works more per chunk sets the pace.
//
//   refused     (--breakdown) the same strings to a command the access check refuses: the
//               page-side API, the JSON text and the trip there and back, nothing read.
//   parsed      (--breakdown) the same to the layer's application-name command: the above
//               plus reading the arguments. product − parsed is the commands' own work.
//
//   update_stream_bench [--rounds N] [--chunks N] [--only SIDE] [--breakdown]
//
// Run under a display and a session bus:
//   xvfb-run -a dbus-run-session -- update_stream_bench

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/configuration.hpp"
#include "app/identity.hpp"
#include "app/setup.hpp"
#include "bench/support/bench_page.hpp"
#include "commands/base64_lenient.hpp"
#include "commands/dispatcher.hpp"
#include "kelvo/build_settings.hpp"
#include "webapp/base/gobject_ptr.hpp"
#include "webapp/base/unique_fd.hpp"
#include "webapp/gtk/app.hpp"
#include "webapp/gtk/window.hpp"

namespace {

using kelvo::bench::iterate_until;
using kelvo::bench::load_html;
using kelvo::bench::median;
using kelvo::bench::run_js_number;

namespace fs = std::filesystem;

constexpr const char* kPageUrl = "https://app.kelvo.app/app/wellbeing?standalone=1";
constexpr const char* kEmptyPage = "<!doctype html><html><body></body></html>";
constexpr const char* kInstallerName = "Kelvo-bench.AppImage";
constexpr std::size_t kChunkBytes = 1u << 20;
constexpr std::uint32_t kSeed = 0x2545F491u;

struct Options {
  int rounds = 5;
  int chunks = 64;
  std::string only;
  bool breakdown = false;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "update_stream_bench: %s\n", what.c_str());
  std::exit(1);
}

// The installer's bytes: xorshift32 words, little-endian, the same as the page makes them.
std::vector<std::uint8_t> installer_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = kSeed;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::memcpy(bytes.data() + i, &x, 4);
  }
  return bytes;
}

// Makes window.chunks: `chunks` base64 strings of 1 MiB each, cut from the same xorshift32
// stream as installer_bytes(). Answers the total text length.
std::string chunk_script(int chunks) {
  return R"(
    const chunkBytes = )" +
         std::to_string(kChunkBytes) + R"(, count = )" + std::to_string(chunks) + R"(;
    const words = new Uint32Array(chunkBytes * count / 4);
    let x = )" +
         std::to_string(kSeed) +
         R"(;
    for (let i = 0; i < words.length; ++i) {
      x ^= x << 13; x >>>= 0;
      x ^= x >>> 17;
      x ^= x << 5; x >>>= 0;
      words[i] = x;
    }
    const bytes = new Uint8Array(words.buffer);
    const encode = typeof bytes.toBase64 === 'function'
        ? b => b.toBase64()
        : b => {
            const parts = [];
            for (let i = 0; i < b.length; i += 8192)
              parts.push(String.fromCharCode.apply(null, b.subarray(i, i + 8192)));
            return btoa(parts.join(''));
          };
    window.chunks = [];
    let text = 0;
    for (let c = 0; c < count; ++c) {
      const s = encode(bytes.subarray(c * chunkBytes, (c + 1) * chunkBytes));
      window.chunks.push(s);
      text += s.length;
    }
    return text;)";
}

// The panel's loop: begin, then one awaited chunk after the other, every answer checked.
std::string product_stream_script() {
  return std::string(R"(
    const chunks = window.chunks, chunkBytes = chunks.length ? atob(chunks[0]).length : 0;
    window.lastProgress = null;
    const t0 = performance.now();
    await __KELVO__.invoke('kelvo_update_begin',
        {filename: ')") +
         kInstallerName + R"(', total: chunkBytes * chunks.length});
    for (let i = 0; i < chunks.length; ++i) {
      const received = await __KELVO__.invoke('kelvo_update_chunk', {data: chunks[i]});
      if (received !== (i + 1) * chunkBytes) throw new Error('chunk ' + i + ' answered ' + received);
    }
    const ms = performance.now() - t0;
    await new Promise(r => setTimeout(r, 50));
    const p = window.lastProgress;
    if (!p || p.received !== chunkBytes * chunks.length || p.percent !== 100)
      throw new Error('last progress event: ' + JSON.stringify(p));
    return ms;)";
}

// The same strings through the channel to a command that stops early, for the breakdown:
// one the access check refuses (the page-side API, the text and the trip both ways), and the
// layer's own application-name command (the same, plus reading the arguments).
std::string channel_only_script(const char* command, bool refused) {
  return std::string(R"(
    const chunks = window.chunks;
    const t0 = performance.now();
    for (let i = 0; i < chunks.length; ++i) {
      let answer;
      try { answer = await __KELVO__.invoke(')") +
         command + R"(', {data: chunks[i]}); } catch (e) { answer = 'refused'; }
      if ((answer === 'refused') !== )" +
         (refused ? "true" : "false") + R"() throw new Error('chunk ' + i + ' answered ' + answer);
    }
    return performance.now() - t0;)";
}

constexpr const char* kProductListen = R"(
    await __KELVO__.event.listen('kelvo://update-progress', e => { window.lastProgress = e.payload; });
    return 0;)";

constexpr const char* kBareStream = R"(
    const chunks = window.chunks, chunkBytes = chunks.length ? atob(chunks[0]).length : 0;
    const ipc = window.webkit.messageHandlers.stream;
    const t0 = performance.now();
    for (let i = 0; i < chunks.length; ++i) {
      const received = await ipc.postMessage(chunks[i]);
      if (received !== (i + 1) * chunkBytes) throw new Error('chunk ' + i + ' answered ' + received);
    }
    return performance.now() - t0;)";

// The bare handler: decode the string, append it, answer the bytes received so far.
struct BareSink {
  bool glib_decoder = false;
  webapp::UniqueFd file;
  std::uint64_t received = 0;
  std::string error;
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void bare_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) noexcept {
  auto* sink = static_cast<BareSink*>(data);
  webapp::GCharPtr text(jsc_value_to_string(message));
  bool ok = false;
  if (text && sink->glib_decoder) {
    gsize size = 0;
    webapp::GCharPtr decoded(reinterpret_cast<char*>(g_base64_decode(text.get(), &size)));
    ok = write_all(sink->file.get(), reinterpret_cast<const std::uint8_t*>(decoded.get()), size);
    if (ok) sink->received += size;
  } else if (text) {
    auto decoded = kelvo::commands::decode_base64_lenient(text.get());
    ok = decoded && write_all(sink->file.get(), decoded->data(), decoded->size());
    if (ok) sink->received += decoded->size();
  }
  if (!ok) {
    webkit_script_message_reply_return_error_message(reply, "write failed");
    return;
  }
  auto answer = webapp::adopt(
      jsc_value_new_number(jsc_value_get_context(message), static_cast<double>(sink->received)));
  webkit_script_message_reply_return_value(reply, answer.get());
}

bool file_holds(const fs::path& path, const std::vector<std::uint8_t>& expected) {
  webapp::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  std::vector<std::uint8_t> got(expected.size() + 1);
  std::size_t size = 0;
  while (size < got.size()) {
    const ssize_t n = ::read(file.get(), got.data() + size, got.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  return size == expected.size() && std::memcmp(got.data(), expected.data(), size) == 0;
}

// Milliseconds of CPU time (user and system) a /proc/<pid>/stat line reports, and the
// process's command name and parent.
struct ProcessTimes {
  double cpu_ms = 0;
  std::string name;
  int parent = 0;
};

ProcessTimes read_times(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  ProcessTimes times;
  // The name is in parentheses and may hold spaces; the numbered fields follow it.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) {
    return times;
  }
  times.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  if (f.size() < 13) return times;
  times.parent = std::atoi(f[1].c_str());
  const double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  times.cpu_ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return times;
}

// CPU time so far of this process (the UI process of both sides) and of its web processes.
// A side's own web process is the one that works while it runs, so the difference over a run
// tells where that side spends its time.
struct CpuTimes {
  double ui_ms = 0;
  double web_ms = 0;
};

CpuTimes cpu_times() {
  CpuTimes times{read_times("/proc/self/stat").cpu_ms, 0};
  const int self = static_cast<int>(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const ProcessTimes child = read_times(entry.path() / "stat");
    // The kernel keeps 15 bytes of the name: "WebKitWebProces".
    if (child.parent == self && child.name.starts_with("WebKitWebProc"))
      times.web_ms += child.cpu_ms;
  }
  return times;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--rounds" && has_value) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--chunks" && has_value) {
      options.chunks = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--breakdown") {
      options.breakdown = true;
    } else if (arg == "--only" && has_value) {
      options.only = argv[++i];
    } else {
      die("usage: update_stream_bench [--rounds N] [--chunks N] "
          "[--only product|bare|bare-glib] [--breakdown]");
    }
  }
  return options;
}

struct Side {
  std::string name;
  std::function<double()> stream;  // one stream, in ms as the page timed it
  std::function<void()> check;     // that the stream's file holds the installer (not timed)
  struct {
    std::vector<double> ms, ui_cpu_ms, web_cpu_ms;
  } runs;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  // Everything the run writes stays in one private folder: the scratch file, the baseline's
  // file and the web context's data.
  char pattern[] = "/tmp/kelvo-stream-bench-XXXXXX";
  if (!mkdtemp(pattern)) die("cannot make a temporary folder");
  const fs::path dir = pattern;
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

  if (!gtk_init_check(nullptr, nullptr)) die("needs a display (run under xvfb-run)");

  // The product as the shell builds it, without the event loop's own run().
  auto config =
      kelvo::app::make_configuration(kelvo::build::app_host, kelvo::build::product_domain);
  if (!config) die(config.error().message);
  auto app = webapp::App::builder()
                 .config(std::move(*config))
                 .invoke_handler(kelvo::commands::dispatch_invocation)
                 .web_extensions_directory(KELVO_BENCH_EXTENSION_DIR)
                 .build();
  if (!app) die(app.error().description);
  if (auto done = kelvo::app::setup(app->handle(), {"", std::string(kelvo::app::window_title), ""});
      !done) {
    die(done.error().message);
  }
  webapp::Window* window = webapp::find_window(app->handle(), kelvo::app::main_window_label);
  if (!window) die("no main window");
  WebKitWebView* product_view = window->webview();
  iterate_until([&] { return !webkit_web_view_is_loading(product_view); });
  load_html(product_view, kEmptyPage, kPageUrl);

  // The baseline: a plain view in a window of the same size, with one main-world handler.
  BareSink sink;
  auto ucm = webapp::adopt(webkit_user_content_manager_new());
  g_signal_connect(ucm.get(), "script-message-with-reply-received::stream",
                   G_CALLBACK(bare_message_cb), &sink);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), "stream",
                                                                         nullptr);
  GtkWidget* bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bare_window), 1280, 800);
  auto* bare_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm.get()));
  gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(bare_view));
  gtk_widget_show_all(bare_window);
  load_html(bare_view, kEmptyPage, kPageUrl);

  const double text_bytes = run_js_number(product_view, chunk_script(options.chunks));
  if (run_js_number(bare_view, chunk_script(options.chunks)) != text_bytes) {
    die("the two pages made different chunks");
  }
  run_js_number(product_view, kProductListen);
  const std::size_t installer_size = kChunkBytes * static_cast<std::size_t>(options.chunks);
  const std::vector<std::uint8_t> expected = installer_bytes(installer_size);

  const fs::path scratch = dir / "kelvo-update" / kInstallerName;
  const fs::path bare_file = dir / "bare.AppImage";
  auto bare_stream = [&](bool glib_decoder) {
    sink.glib_decoder = glib_decoder;
    sink.received = 0;
    sink.file.reset(
        ::open(bare_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
    if (!sink.file) die("cannot open " + bare_file.string());
    const double ms = run_js_number(bare_view, kBareStream);
    sink.file.reset();
    return ms;
  };
  auto check_file = [&](const fs::path& path) {
    return [&expected, path] {
      if (!file_holds(path, expected)) die(path.string() + " does not hold the installer");
    };
  };
  auto no_check = [] {};
  std::vector<Side> sides{
      {"product",
       [&] { return run_js_number(product_view, product_stream_script()); },
       check_file(scratch),
       {}},
      {"bare", [&] { return bare_stream(false); }, check_file(bare_file), {}},
      {"bare-glib", [&] { return bare_stream(true); }, check_file(bare_file), {}},
  };
  if (options.breakdown) {
    sides.push_back({"refused",
                     [&] {
                       return run_js_number(product_view,
                                            channel_only_script("kelvo_update_chunk_", true));
                     },
                     no_check,
                     {}});
    sides.push_back(
        {"parsed",
         [&] { return run_js_number(product_view, channel_only_script("webapp:app|name", false)); },
         no_check,
         {}});
  }
  if (!options.only.empty()) {
    std::erase_if(sides, [&](const Side& s) { return s.name != options.only; });
    if (sides.empty()) die("unknown side " + options.only);
  }

  std::printf("installer %zu bytes in %d chunks of %zu bytes (%.0f bytes of base64 text)\n",
              installer_size, options.chunks, kChunkBytes, text_bytes);
  // One stream each to warm up, not counted.
  for (auto& side : sides) {
    side.stream();
    side.check();
  }
  for (int round = 0; round < options.rounds; ++round) {
    std::printf("round %d:", round + 1);
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(k + static_cast<std::size_t>(round)) % sides.size()];
      const CpuTimes before = cpu_times();
      const double ms = side.stream();
      const CpuTimes after = cpu_times();
      side.check();
      side.runs.ms.push_back(ms);
      side.runs.ui_cpu_ms.push_back(after.ui_ms - before.ui_ms);
      side.runs.web_cpu_ms.push_back(after.web_ms - before.web_ms);
      std::printf("  %s %.0f ms", side.name.c_str(), ms);
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  std::printf("\n%-10s %8s %15s %10s %12s %12s\n", "side", "ms", "MB/s installer", "MB/s text",
              "cpu ui ms", "cpu web ms");
  std::optional<double> product_rate;
  for (const auto& side : sides) {
    const double ms = median(side.runs.ms);
    const double rate = static_cast<double>(installer_size) / (ms * 1e3);
    const double text_rate = text_bytes / (ms * 1e3);
    std::printf("%-10s %8.1f %15.1f %10.1f %12.0f %12.0f\n", side.name.c_str(), ms, rate, text_rate,
                median(side.runs.ui_cpu_ms), median(side.runs.web_cpu_ms));
    if (side.name == "product") product_rate = rate;
  }
  if (product_rate) {
    const auto product = std::find_if(sides.begin(), sides.end(),
                                      [](const Side& side) { return side.name == "product"; });
    for (const auto& side : sides) {
      if (side.name == "product") continue;
      const double rate = static_cast<double>(installer_size) / (median(side.runs.ms) * 1e3);
      // Also the median of each round's own ratio: the two ran back to back, so a busy
      // machine slows both alike.
      std::vector<double> per_round;
      for (std::size_t r = 0; r < side.runs.ms.size(); ++r) {
        per_round.push_back(side.runs.ms[r] / product->runs.ms[r]);
      }
      std::printf("product / %s: %.2fx (median of the rounds' own ratios %.2fx)\n",
                  side.name.c_str(), *product_rate / rate, median(per_round));
    }
  }

  gtk_widget_destroy(bare_window);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
