// The command channel beside a bare WebKitGTK script message handler, in one process and one
// run. Both pages run the same loop of awaited calls and time it with performance.now():
//
//   latency     N sequential no-op calls after a warm-up, in µs per call
//   throughput  sequential calls carrying a 1 MiB string, in MB/s (10^6 bytes) of string
//
// The channel side is the real one: the page calls window.__KELVO__.invoke(cmd, args), the
// web-process extension forwards it with the frame's URL, the UI process runs the access
// check and the command handler ("noop" answers null, "big" the length of args.s), and the
// answer goes back the same way. The baseline is a main-world handler registered with
// webkit_user_content_manager_register_script_message_handler_with_reply(): the page posts
// {cmd, args} and the handler answers with webkit_script_message_reply_return_value().
//
//   channel_bench [--calls N] [--big-calls N] [--rounds N] [--only channel|bare]
//
// Run under a display and a session bus: xvfb-run -a dbus-run-session -- channel_bench

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench/support/bench_page.hpp"
#include "webapp/base/gobject_ptr.hpp"
#include "webapp/core/access_policy.hpp"
#include "webapp/core/app_config.hpp"
#include "webapp/gtk/app.hpp"
#include "webapp/gtk/window.hpp"

namespace {

using kelvo::bench::iterate_until;
using kelvo::bench::load_html;
using kelvo::bench::median;
using kelvo::bench::run_js_number;

constexpr const char* kPageUrl = "https://app.kelvo.app/app/bench";
constexpr const char* kApiGlobal = "__KELVO__";
constexpr std::size_t kBigBytes = 1u << 20;

struct Options {
  int calls = 5000;
  int warmup_calls = 500;
  int big_calls = 64;
  int big_warmup = 4;
  int rounds = 7;
  std::string only;  // "channel" or "bare": one side alone, for a profiler
};

webapp::AccessPolicy bench_policy() {
  webapp::AccessPolicy policy;
  policy.has_app_permissions = true;
  auto remote = webapp::url::compile_scope_pattern("https://app.kelvo.app");
  auto main_window = webapp::url::Glob::compile("main");
  if (!remote || !main_window) {
    std::fprintf(stderr, "cannot compile the access policy\n");
    std::exit(1);
  }
  for (const char* command : {"noop", "big"}) {
    policy.allowed[command] = {webapp::Grant{*remote, {*main_window}, {}}};
  }
  return policy;
}

webapp::AppConfig bench_config() {
  webapp::AppConfig config;
  // No identifier: the web context keeps its data in memory, nothing lands in the home folder.
  config.identity = {"Channel-bench", *webapp::SemVer::parse("1.0.0"), ""};
  config.page_api_global = kApiGlobal;
  config.asset_scheme = "kelvo";
  config.access_policy = std::make_shared<const webapp::AccessPolicy>(bench_policy());
  return config;
}

bool bench_handler(webapp::Invocation& call) {
  if (call.command == "noop") {
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "big") {
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    if (!args || !args->is_object() || !args->contains("s") || !(*args)["s"].is_string()) {
      call.responder.reject("invalid args `s` for command `big`: expected a string");
    } else {
      call.responder.resolve((*args)["s"].get_ref<const std::string&>().size());
    }
    return true;
  }
  return false;
}

// The baseline's handler: {cmd: "noop"} answers null, {cmd: "big", args: {s}} the string's
// length in bytes, as the channel's handler does.
void bare_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer) noexcept {
  JSCContext* ctx = jsc_value_get_context(message);
  auto cmd = webapp::adopt(jsc_value_object_get_property(message, "cmd"));
  webapp::GCharPtr name(jsc_value_to_string(cmd.get()));
  webapp::GObjectPtr<JSCValue> answer;
  if (name && std::strcmp(name.get(), "big") == 0) {
    auto args = webapp::adopt(jsc_value_object_get_property(message, "args"));
    auto s = webapp::adopt(jsc_value_object_get_property(args.get(), "s"));
    webapp::GCharPtr text(jsc_value_to_string(s.get()));
    answer = webapp::adopt(
        jsc_value_new_number(ctx, text ? static_cast<double>(std::strlen(text.get())) : -1.0));
  } else {
    answer = webapp::adopt(jsc_value_new_null(ctx));
  }
  webkit_script_message_reply_return_value(reply, answer.get());
}

// One side of the comparison: a view, and the page expression that makes one call.
struct Side {
  const char* name;
  WebKitWebView* view;
  const char* noop_call;  // an expression giving a promise
  const char* big_call;   // the same, sending the string `s`
};

// The page checks each answer, so a broken channel fails the run instead of timing errors.
std::string loop_script(const char* call, const char* expect, int warmup, int calls, bool big) {
  std::string script;
  if (big) {
    script +=
        "const s = 'abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+/'.repeat(" +
        std::to_string(kBigBytes / 64) + ");\n";
  }
  script += "for (let i = 0; i < " + std::to_string(warmup) + "; ++i) await " + call + ";\n";
  script += "const t0 = performance.now();\n";
  script += "for (let i = 0; i < " + std::to_string(calls) + "; ++i) {\n";
  script += "  const r = await " + std::string(call) + ";\n";
  script += "  if (r !== " + std::string(expect) + ") throw new Error('unexpected answer ' + r);\n";
  script += "}\n";
  script += "return performance.now() - t0;\n";
  return script;
}

struct RoundFigures {
  double latency_us = 0;
  double throughput_mbs = 0;
};

RoundFigures measure(const Side& side, const Options& options) {
  RoundFigures figures;
  const double noop_ms = run_js_number(
      side.view, loop_script(side.noop_call, "null", options.warmup_calls, options.calls, false));
  figures.latency_us = noop_ms * 1000.0 / options.calls;
  const std::string expect = std::to_string(kBigBytes);
  const double big_ms = run_js_number(
      side.view,
      loop_script(side.big_call, expect.c_str(), options.big_warmup, options.big_calls, true));
  figures.throughput_mbs =
      static_cast<double>(kBigBytes) * options.big_calls / (big_ms / 1000.0) / 1e6;
  return figures;
}

int parse_count(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? static_cast<int>(value) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) options.calls = parse_count(argv[i + 1]);
    if (std::strcmp(argv[i], "--big-calls") == 0) options.big_calls = parse_count(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) options.rounds = parse_count(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) options.only = argv[i + 1];
  }

  auto app = webapp::App::builder()
                 .config(bench_config())
                 .invoke_handler(bench_handler)
                 .web_extensions_directory(WEBAPP_BENCH_EXTENSION_DIR)
                 .build();
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().description.c_str());
    return 1;
  }
  auto window = webapp::WindowBuilder(app->handle(), "main", webapp::PageSource::url("about:blank"))
                    .title("channel")
                    .inner_size(640, 480)
                    .build();
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().message.c_str());
    return 1;
  }
  WebKitWebView* channel_view = (*window)->webview();

  // The baseline: WebKit's default context, one handler in the main world, nothing else.
  auto content = webapp::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "ipc",
                                                                         nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::ipc",
                   G_CALLBACK(bare_message_cb), nullptr);
  auto* bare_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
  GtkWidget* bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bare_window), 640, 480);
  gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(bare_view));
  gtk_widget_show_all(bare_window);

  const std::string html = "<!doctype html><meta charset=utf-8><title>bench</title><p>bench</p>";
  load_html(channel_view, html, kPageUrl);
  load_html(bare_view, html, kPageUrl);

  const Side channel{"channel", channel_view, "__KELVO__.invoke('noop')",
                     "__KELVO__.invoke('big', {s})"};
  const Side bare{"bare", bare_view,
                  "window.webkit.messageHandlers.ipc.postMessage({cmd: 'noop', args: {}})",
                  "window.webkit.messageHandlers.ipc.postMessage({cmd: 'big', args: {s}})"};

  std::printf(
      "channel: %d no-op calls (after %d warm-up) and %d calls of a 1 MiB string "
      "(after %d), %d rounds, alternating\n",
      options.calls, options.warmup_calls, options.big_calls, options.big_warmup, options.rounds);
  std::vector<double> lat[2], thr[2];
  for (int round = 0; round < options.rounds; ++round) {
    // Neither side always goes first.
    const Side* order[2] = {&bare, &channel};
    if (round % 2) std::swap(order[0], order[1]);
    for (const Side* side : order) {
      if (!options.only.empty() && options.only != side->name) continue;
      const RoundFigures f = measure(*side, options);
      const int k = side == &channel ? 0 : 1;
      lat[k].push_back(f.latency_us);
      thr[k].push_back(f.throughput_mbs);
      std::printf("  round %d  %-7s %8.1f us/call  %8.1f MB/s\n", round + 1, side->name,
                  f.latency_us, f.throughput_mbs);
      std::fflush(stdout);
    }
  }

  const double lat_channel = median(lat[0]), lat_bare = median(lat[1]);
  const double thr_channel = median(thr[0]), thr_bare = median(thr[1]);
  std::printf("\n%-26s %10s %10s %12s\n", "median", "channel", "bare", "channel/bare");
  // Each round's two sides ran back to back, so the ratio within a round leaves out most of
  // the drift of a busy machine between rounds.
  std::vector<double> lat_pairs, thr_pairs;
  for (std::size_t i = 0; i < lat[0].size() && i < lat[1].size(); ++i) {
    lat_pairs.push_back(lat[0][i] / lat[1][i]);
    thr_pairs.push_back(thr[0][i] / thr[1][i]);
  }
  std::printf("%-26s %10.1f %10.1f %11.3fx\n", "no-op round trip (us)", lat_channel, lat_bare,
              lat_channel / lat_bare);
  std::printf("%-26s %34.3fx\n", "  median of round ratios", median(lat_pairs));
  std::printf("%-26s %10.1f %10.1f %11.3fx\n", "1 MiB string (MB/s)", thr_channel, thr_bare,
              thr_channel / thr_bare);
  std::printf("%-26s %34.3fx\n", "  median of round ratios", median(thr_pairs));
  std::printf("\ngoals: latency <= 0.8x: %.3fx; throughput >= 0.8x: %.3fx\n",
              lat_channel / lat_bare, thr_channel / thr_bare);

  gtk_widget_destroy(bare_window);
  return 0;
}
