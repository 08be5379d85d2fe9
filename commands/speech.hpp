#pragma once
// The speech commands. They drive speech-dispatcher only through its command-line client
// `spd-say`, run as a child process; no connection to the speech service is kept, and no
// process is ever signalled: stopping speech is always a fresh `spd-say -C`.
//
// All of them run on the main thread, one at a time. The probe and the cancel run hold that
// thread until their child exits, for at most two seconds: a child still running then is left
// to end by itself. Such children, and the speaking process, which is never waited for, are
// reaped by their pid by a GLib child watch on the default main context.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"

namespace kelvo::commands {

// The longest text handed to the client, in Unicode scalar values.
inline constexpr std::size_t kMaxSpeechChars = 400;

// Runs `which spd-say` (output to /dev/null) and waits for it. Answers the client's program
// name when `which` exited with status 0 in time; the path it found is not used, since the
// client is started by name through PATH again.
std::optional<std::string> find_tts_backend();

// Whether the client is installed, as probed by the first call in this process; later
// installs or removals do not change the answer. A probe that did not end in time answers
// false and is run again by the next call. Main thread only.
bool tts_available();

// Cancels speech in progress and starts speaking `text` (cut to kMaxSpeechChars) without
// waiting. The language goes after "-l" only when its prefix is made of ASCII letters and
// digits (or is empty); otherwise it is left out and the text is spoken all the same. Fails with
// "no tts backend", with the system error text of a failed start, or with "nul byte found in
// provided data".
webapp::Result<void> tts_speak(std::string_view text, std::optional<std::string_view> lang,
                               float rate);

// Cancels all speech when the client exists. Never fails.
void tts_stop();

// The argument after "-r": the rate clamped to [0.1, 2.0], mapped to -90..100 by
// (rate - 1) * 100, rounded half away from zero. Computed in single precision.
std::string rate_text(float rate);

// The argument after "-l": the part of `lang` before the first '-' or '_', unchanged.
std::string_view language_prefix(std::string_view lang) noexcept;

// The first `max_chars` scalar values of UTF-8 `text` (the whole text when shorter).
std::string_view truncate_chars(std::string_view text, std::size_t max_chars) noexcept;

// Whether `text` is empty or made only of characters with the Unicode White_Space property.
bool is_blank(std::string_view text) noexcept;

}  // namespace kelvo::commands
