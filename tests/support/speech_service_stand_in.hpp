#pragma once
// A stand-in speech-dispatcher for tests that must see exactly what reached the speech
// service: a unix socket that answers the daemon's line protocol as the daemon does and
// records every cancel and every message, with the settings the connection had when the
// message came. It can also misbehave as a broken daemon would.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "webapp/base/unique_fd.hpp"

namespace webapp::testing {

// One request as the daemon saw it.
struct SpeechRequest {
  std::string command;                  // "CANCEL SELF", "CANCEL ALL", ..., or "SPEAK"
  std::optional<std::string> language;  // for SPEAK: the connection's settings then
  std::optional<std::string> rate;
  std::optional<std::string> priority;
  std::string text;  // for SPEAK: the message, unescaped

  bool operator==(const SpeechRequest&) const = default;

  static SpeechRequest cancel_self() { return {"CANCEL SELF", {}, {}, {}, {}}; }
  // A message at the "text" priority, as the shell sends it.
  static SpeechRequest speak(std::string rate, std::optional<std::string> language,
                             std::string text) {
    return {"SPEAK", std::move(language), std::move(rate), "TEXT", std::move(text)};
  }
};

std::ostream& operator<<(std::ostream& os, const SpeechRequest& request);

class SpeechServiceStandIn {
 public:
  enum class Mode {
    answer,           // as the daemon
    silent,           // reads everything, answers nothing: a wedged daemon
    close_on_speak,   // ends the connection when a message is announced
    close_mid_reply,  // answers a message's announcement with half a line, then ends
    garbage,          // answers a message's announcement with a line that is no reply
    refuse_cancel,    // answers a cancel with an error, and all else as the daemon
  };

  explicit SpeechServiceStandIn(std::filesystem::path socket, Mode mode = Mode::answer);
  ~SpeechServiceStandIn();
  SpeechServiceStandIn(const SpeechServiceStandIn&) = delete;
  SpeechServiceStandIn& operator=(const SpeechServiceStandIn&) = delete;

  // The value for SPEECHD_ADDRESS.
  std::string address() const { return "unix_socket:" + m_socket.string(); }

  std::vector<SpeechRequest> requests() const;
  // Connections accepted so far.
  std::size_t connections() const;
  void set_mode(Mode mode) { m_mode = mode; }
  // Ends every connection, as a daemon that exits does; new ones are still accepted.
  void drop_connections();

 private:
  struct Client;
  void serve();

  std::filesystem::path m_socket;
  std::atomic<Mode> m_mode;
  UniqueFd m_listener;
  UniqueFd m_wake_read;
  UniqueFd m_wake_write;
  mutable std::mutex m_mutex;
  std::vector<SpeechRequest> m_requests;
  std::size_t m_connections = 0;
  bool m_drop = false;
  bool m_stop = false;
  std::thread m_thread;
};

// Leaves a socket file at `path` that nothing listens on: connecting to it is refused.
void make_refusing_socket(const std::filesystem::path& path);

}  // namespace webapp::testing
