// Decoding 64 MiB of base64, the size of a large installer's text, with our decoder (each
// implementation and the one chosen at run time), GLib's g_base64_decode and memcpy of the
// same text, all in one run. Prints GB/s of text and the ratios.
//
// Decoding allocates its output (as g_base64_decode does); a second table decodes into one
// buffer kept warm, so the ratios show the decoding itself.
//
//   base64_decode_bench [repetitions]

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/base64_lenient.hpp"

namespace {

using kelvo::commands::Base64Impl;

constexpr std::size_t kTextBytes = 64u << 20;

std::string make_text(bool line_breaks) {
  std::mt19937_64 random(42);
  const std::size_t raw_bytes = kTextBytes / 4 * 3;
  std::string raw(raw_bytes, '\0');
  for (std::size_t i = 0; i + 8 <= raw.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(raw.data() + i, &word, 8);
  }
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  std::string text(encoded);
  g_free(encoded);
  if (!line_breaks) return text;
  std::string wrapped;
  wrapped.reserve(text.size() + text.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < text.size(); i += 76) {
    wrapped.append(text, i, 76);
    wrapped += "\r\n";
  }
  return wrapped;
}

volatile std::size_t g_sink = 0;

// Best of `repetitions` runs, in GB/s of text.
double measure(int repetitions, std::size_t bytes, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return static_cast<double>(bytes) / best / 1e9;
}

struct Row {
  std::string name;
  double gbps;
};

void report(const char* title, const std::vector<Row>& rows, double glib, double copy) {
  std::printf("\n%s\n", title);
  std::printf("  %-28s %8s %10s %10s\n", "", "GB/s", "x GLib", "x memcpy");
  for (const auto& row : rows) {
    std::printf("  %-28s %8.2f %10.2f %10.2f\n", row.name.c_str(), row.gbps, row.gbps / glib,
                row.gbps / copy);
  }
}

void run_suite(const char* title, const std::string& text, int repetitions) {
  std::vector<Row> rows;
  auto copy_target = std::make_unique<char[]>(text.size());
  std::memset(copy_target.get(), 1, text.size());
  const double copy = measure(repetitions, text.size(), [&] {
    std::memcpy(copy_target.get(), text.data(), text.size());
    g_sink = g_sink + static_cast<unsigned char>(copy_target[text.size() / 2]);
  });
  const double glib = measure(repetitions, text.size(), [&] {
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    g_sink = g_sink + length;
    g_free(bytes);
  });
  rows.push_back({"memcpy", copy});
  rows.push_back({"g_base64_decode", glib});
  const auto decode_with = [&](const std::function<kelvo::commands::DecodedBytes()>& decode) {
    return measure(repetitions, text.size(), [&] { g_sink = g_sink + decode().size(); });
  };
  for (const auto impl : kelvo::commands::supported_base64_impls()) {
    rows.push_back(
        {std::string("lenient, ") + kelvo::commands::base64_impl_name(impl), decode_with([&] {
           return std::move(kelvo::commands::decode_base64_lenient(text, impl)).value();
         })});
  }
  rows.push_back({"lenient, chosen at run time", decode_with([&] {
                    return std::move(kelvo::commands::decode_base64_lenient(text)).value();
                  })});
  report(title, rows, glib, copy);

  // The same work into one buffer kept warm, so that neither side pays for fresh pages.
  std::vector<Row> warm;
  auto target = std::make_unique<guchar[]>(kelvo::commands::decoded_capacity(text.size()));
  std::memset(target.get(), 1, kelvo::commands::decoded_capacity(text.size()));
  const double glib_warm = measure(repetitions, text.size(), [&] {
    gint state = 0;
    guint save = 0;
    g_sink = g_sink + g_base64_decode_step(text.data(), text.size(), target.get(), &state, &save);
  });
  warm.push_back({"memcpy", copy});
  warm.push_back({"g_base64_decode_step", glib_warm});
  for (const auto impl : kelvo::commands::supported_base64_impls()) {
    warm.push_back(
        {std::string("lenient, ") + kelvo::commands::base64_impl_name(impl),
         measure(repetitions, text.size(), [&] {
           g_sink = g_sink +
                    kelvo::commands::decode_base64_lenient_into(text, target.get(), impl).value();
         })});
  }
  report("  ... into a warm buffer:", warm, glib_warm, copy);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string clean = make_text(false);
  // The decoders must agree before their speed means anything.
  gsize glib_length = 0;
  guchar* glib_bytes = g_base64_decode(clean.c_str(), &glib_length);
  const auto ours = kelvo::commands::decode_base64_lenient(clean);
  if (!ours || ours->size() != glib_length ||
      std::memcmp(ours->data(), glib_bytes, glib_length) != 0) {
    std::fprintf(stderr, "decoders disagree\n");
    return 1;
  }
  g_free(glib_bytes);

  std::printf("64 MiB of base64 text, best of %d runs\n", repetitions);
  run_suite("Text as the page's btoa writes it (no line breaks):", clean, repetitions);
  run_suite("MIME text (CRLF every 76 characters):", make_text(true), repetitions);
  return 0;
}
