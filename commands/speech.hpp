#pragma once
// The speech commands. Whether speech exists is probed by looking for speech-dispatcher's
// command-line client `spd-say`; speech itself goes over the shell's own connection to the
// daemon (see speech_connection.hpp), and stopping cancels only what that connection queued:
// other clients' speech, a screen reader's, is never cut.
//
// All of them run on the main thread, one at a time. The probe and each request to the
// connection hold that thread for at most two seconds: a probe still running then is left to
// end by itself and is reaped by its pid by a GLib child watch on the default main context; a
// request still unanswered stays queued for the connection's worker.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "webapp/base/result.hpp"

namespace kelvo::commands {

// The longest text handed to the speech service, in Unicode scalar values.
inline constexpr std::size_t kMaxSpeechChars = 400;

// What tts_speak answers when no connection to the speech service could be made.
inline constexpr const char* kNoSpeechService = "speech service unreachable";
// What it answers when the service answered the text with an error.
inline constexpr const char* kSpeechRefused = "speech service refused the text";

// Runs `which spd-say` (output to /dev/null) and waits for it. Answers the client's program
// name when `which` exited with status 0 in time; the path it found is not used.
std::optional<std::string> find_tts_backend();

// Whether the client is installed, as probed by the first call in this process; later
// installs or removals do not change the answer. A probe that did not end in time answers
// false and is run again by the next call. Main thread only.
bool tts_available();

// Cancels the shell's own speech in progress and queues `text` (cut to kMaxSpeechChars) at
// the daemon's "text" priority, without waiting for it to be spoken. The language prefix is
// set only when it is made of ASCII letters and digits (or is empty); otherwise, or when the
// page gave none, the locale's language is set and the text is spoken all the same. Fails
// with "no tts backend", kNoSpeechService, kSpeechRefused or "nul byte found in provided
// data".
webapp::Result<void> tts_speak(std::string_view text, std::optional<std::string_view> lang,
                               float rate);

// Cancels the shell's own speech when the client exists; other clients' is left. Never fails.
void tts_stop();

// The speech rate: the rate clamped to [0.1, 2.0], mapped to -90..100 by
// (rate - 1) * 100, rounded half away from zero. Computed in single precision.
int speech_rate(float rate);
// The same in decimal, as the daemon's protocol carries it.
std::string rate_text(float rate);

// The language sent: the part of `lang` before the first '-' or '_', unchanged.
std::string_view language_prefix(std::string_view lang) noexcept;

// The first `max_chars` scalar values of UTF-8 `text` (the whole text when shorter).
std::string_view truncate_chars(std::string_view text, std::size_t max_chars) noexcept;

// Whether `text` is empty or made only of characters with the Unicode White_Space property.
bool is_blank(std::string_view text) noexcept;

}  // namespace kelvo::commands
