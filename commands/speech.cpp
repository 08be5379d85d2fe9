#include "commands/speech.hpp"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "commands/speech_connection.hpp"
#include "webapp/base/child_process.hpp"

namespace kelvo::commands {
namespace {

constexpr const char* kProbeProgram = "which";
// Installed with speech-dispatcher itself: its presence says that the speech service is.
constexpr const char* kClientProgram = "spd-say";

// How long the main thread waits for the probe or for the speech connection. A speech
// service that has wedged makes every client hang; past this the command goes on as if the
// request had been taken.
constexpr std::chrono::milliseconds kWaitBound{2000};

// Filled by the first tts_available call and never refreshed. Only the main thread touches
// it (commands run there one at a time), so it needs no lock.
struct AvailabilityCache {
  bool probed = false;
  bool available = false;
};
AvailabilityCache g_availability;

// ICU's macros take int32_t offsets; a cut at max_chars never looks past 4 bytes per char.
int32_t scan_length(std::string_view text, std::size_t max_chars) noexcept {
  constexpr std::size_t kCap = std::numeric_limits<int32_t>::max();
  const std::size_t needed = max_chars > kCap / 4 ? kCap : max_chars * 4;
  return static_cast<int32_t>(std::min({text.size(), needed, kCap}));
}

const uint8_t* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const uint8_t*>(text.data());
}

void reap_cb(GPid pid, gint /*status*/, gpointer /*data*/) noexcept { g_spawn_close_pid(pid); }

// Not waited for any longer: the watch reaps it by its pid once the main loop sees it end.
void reap_when_ended(pid_t pid) { g_child_watch_add(pid, reap_cb, nullptr); }

// A blocking wait on this one pid: running the main loop here would let another command in
// halfway, and waiting for any child would steal other children's exit statuses. Answers
// nothing past the bound, and the child is then left to end by itself.
std::optional<int> wait_bounded(pid_t pid) {
  auto status = webapp::wait_for_exit_within(pid, kWaitBound);
  if (!status) reap_when_ended(pid);
  return status;
}

// A language prefix goes to the server inside a line of its line-based protocol: only
// letters and digits may pass (the empty prefix too), never a line break or a space.
bool is_plain_language(std::string_view prefix) noexcept {
  return std::all_of(prefix.begin(), prefix.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The language of the shell's messages locale, as speech-dispatcher's own client sends it
// when it is given none: "fa_IR.UTF-8" gives fa-IR, "C.UTF-8" gives C. Nothing when that
// is not plain, and the connection then keeps the language it had.
std::optional<std::string> locale_language() {
  const char* name = std::setlocale(LC_MESSAGES, nullptr);
  std::string language = name ? name : "";
  language = language.substr(0, language.find('.'));
  language = language.substr(0, language.find('@'));
  if (const auto at = language.find('_'); at != std::string::npos) language[at] = '-';
  const bool plain = !language.empty() && std::all_of(language.begin(), language.end(), [](char c) {
    return c == '-' || is_plain_language(std::string_view(&c, 1));
  });
  if (!plain) return std::nullopt;
  return language;
}

enum class ProbeOutcome { found, not_found, unanswered };

// `which spd-say`; only its exit status counts.
ProbeOutcome run_probe() {
  auto pid = webapp::spawn_process(kProbeProgram, {kClientProgram},
                                   {.search_path = true,
                                    .output = webapp::StandardStream::null,
                                    .error = webapp::StandardStream::null});
  if (!pid) return ProbeOutcome::not_found;
  const auto status = wait_bounded(*pid);
  if (!status) return ProbeOutcome::unanswered;
  return *status == 0 ? ProbeOutcome::found : ProbeOutcome::not_found;
}

}  // namespace

std::optional<std::string> find_tts_backend() {
  // A probe that has not ended in time counts as "not found".
  if (run_probe() != ProbeOutcome::found) return std::nullopt;
  return std::string(kClientProgram);
}

bool tts_available() {
  if (!g_availability.probed) {
    // A probe that hung answers no, but that answer is not kept: the next call asks again.
    const ProbeOutcome outcome = run_probe();
    g_availability.available = outcome == ProbeOutcome::found;
    g_availability.probed = outcome != ProbeOutcome::unanswered;
  }
  return g_availability.available;
}

webapp::Result<void> tts_speak(std::string_view text, std::optional<std::string_view> lang,
                               float rate) {
  // The cache is for tts_available only; speaking asks again every time.
  if (!find_tts_backend()) return webapp::fail("no tts backend");

  const std::string_view spoken = truncate_chars(text, kMaxSpeechChars);
  if (is_blank(spoken)) return {};

  // The daemon reads the text as a C string, which would end at a NUL: refused rather than
  // cut, after the cancel that every speak makes.
  if (spoken.find('\0') != std::string_view::npos) {
    speak_on_own_connection(std::nullopt, kWaitBound);
    return webapp::fail("nul byte found in provided data");
  }

  Utterance utterance{.text = std::string(spoken), .language = {}, .rate = speech_rate(rate)};
  // The page's language: one that is not plain is left out, as is an absent one, and the
  // text is still spoken, in the language of the shell's locale.
  if (lang && is_plain_language(language_prefix(*lang))) {
    utterance.language = std::string(language_prefix(*lang));
  } else {
    utterance.language = locale_language();
  }

  const SpeechOutcome outcome = speak_on_own_connection(std::move(utterance), kWaitBound);
  if (outcome == SpeechOutcome::unreachable) return webapp::fail(kNoSpeechService);
  if (outcome == SpeechOutcome::refused) return webapp::fail(kSpeechRefused);
  return {};
}

void tts_stop() {
  if (find_tts_backend()) speak_on_own_connection(std::nullopt, kWaitBound);
}

int speech_rate(float rate) {
  // Written so that NaN falls to the lower bound.
  float c = rate >= 0.1f ? rate : 0.1f;
  if (c > 2.0f) c = 2.0f;
  const float v = (c - 1.0f) * 100.0f;
  return static_cast<int>(std::lround(v));
}

std::string rate_text(float rate) { return std::to_string(speech_rate(rate)); }

std::string_view language_prefix(std::string_view lang) noexcept {
  return lang.substr(0, lang.find_first_of("-_"));
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) noexcept {
  const uint8_t* s = bytes_of(text);
  const int32_t length = scan_length(text, max_chars);
  int32_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < length; ++n) U8_FWD_1(s, i, length);
  if (static_cast<std::size_t>(i) == text.size()) return text;
  return text.substr(0, static_cast<std::size_t>(i));
}

bool is_blank(std::string_view text) noexcept {
  const uint8_t* s = bytes_of(text);
  const int32_t length = scan_length(text, text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return static_cast<std::size_t>(length) == text.size();
}

}  // namespace kelvo::commands
