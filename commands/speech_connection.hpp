#pragma once
// The shell's own connection to speech-dispatcher, kept while the shell runs. Speech is
// cancelled on that connection only ("CANCEL SELF"): other clients of the daemon, a screen
// reader above all, keep their speech. A client that exits does not take its queued speech
// with it, so only a connection that lives as long as the shell can still stop what the shell
// said.
//
// The daemon's address is found by its client library, as its own clients find it; the line
// protocol is spoken here, since the library ends the whole process when a reply is not well
// formed and raises SIGPIPE on a closed socket.
//
// Every exchange blocks until the daemon answers, which a wedged daemon never does. They all
// run on one worker thread that owns the connection; the main thread hands it requests
// and waits for the outcome for a bounded time only. A request the worker has not taken up
// yet is merged with the next one: a later speak replaces an earlier one that never ran,
// since its cancel would have silenced it at once.

#include <chrono>
#include <optional>
#include <string>

namespace kelvo::commands {

// What one speak sets on the connection before the text.
struct Utterance {
  std::string text;                     // UTF-8 without NUL; sent as a data block
  std::optional<std::string> language;  // nothing: the connection's language is left as it is
  int rate = 0;                         // -100..100
};

enum class SpeechOutcome {
  done,         // the daemon took the request
  unreachable,  // no connection could be made, or a fresh one broke at once
  refused,      // the daemon answered the request with an error
  unanswered,   // the daemon did not answer within the bound; the request stays queued
};

// Cancels what this connection queued or is speaking, then queues `utterance` at the
// daemon's "text" priority (when given). A connection that has broken (the daemon exited or
// closed it) is made anew, once, on this call. Waits at most `bound` for the worker, and not
// at all while the worker is still held up past the bound by an earlier request.
SpeechOutcome speak_on_own_connection(std::optional<Utterance> utterance,
                                      std::chrono::milliseconds bound);

}  // namespace kelvo::commands
