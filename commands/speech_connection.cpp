#include "commands/speech_connection.hpp"

#include <glib.h>
#include <libspeechd.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "webapp/base/child_process.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::commands {
namespace {

// How the daemon names this client in its log and to other clients ("user:client:connection").
constexpr const char* kClientName = "kelvo-wellbeing";
constexpr const char* kConnectionName = "speech";
// What starts the daemon when nothing answers at its address, as its client library does.
constexpr const char* kSpawnCommand = "/usr/bin/speech-dispatcher";
// No reply of the daemon comes near this; a longer one is not the daemon talking.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// The protocol's lines end in CR LF; a line holding only a dot ends a data block, so a text
// line that starts with a dot gets a second one, as the daemon expects.
std::string escape_data(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (line_start && text[i] == '.') escaped += '.';
    escaped += text[i];
    line_start = text[i] == '\n' && i > 0 && text[i - 1] == '\r';
  }
  return escaped;
}

// A user name goes inside a quoted protocol argument: only plain characters pass.
std::string plain_user_name() {
  std::string name = g_get_user_name();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) c = '_';
  }
  return name;
}

// One connection, spoken to in the daemon's line protocol over a blocking socket. Whatever
// the peer sends, a reply that is not well formed only marks the connection broken. Writes
// never raise SIGPIPE.
class Session {
 public:
  explicit Session(webapp::UniqueFd fd) : m_fd(std::move(fd)) {}

  bool broken() const { return m_broken; }

  // Sends one command line; true when the daemon answered with a success code.
  bool command(std::string_view line) { return write_all(std::string(line) + "\r\n") && ok(); }

  // Queues `text` as one message, with the connection's settings as they are now.
  bool speak(std::string_view text) {
    if (!command("SPEAK")) return false;
    return write_all(escape_data(text) + "\r\n.\r\n") && ok();
  }

 private:
  bool write_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (!m_broken && sent < bytes.size()) {
      const ssize_t n = ::send(m_fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) m_broken = true;
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return !m_broken;
  }

  // Reads one reply, "NNN-text" lines up to a last "NNN text" line, and answers whether
  // its code is a success (2xx). Event lines (7xx) are not replies and are passed over.
  bool ok() {
    for (;;) {
      const auto line = read_line();
      if (!line) return false;
      const bool well_formed = line->size() >= 4 && (*line)[0] >= '0' && (*line)[0] <= '9' &&
                               (*line)[1] >= '0' && (*line)[1] <= '9' && (*line)[2] >= '0' &&
                               (*line)[2] <= '9' && ((*line)[3] == '-' || (*line)[3] == ' ');
      if (!well_formed) {
        m_broken = true;
        return false;
      }
      if ((*line)[3] == '-' || (*line)[0] == '7') continue;
      return (*line)[0] == '2';
    }
  }

  std::optional<std::string> read_line() {
    for (;;) {
      if (const auto end = m_buffer.find("\r\n"); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 2);
        return line;
      }
      if (m_broken || m_buffer.size() > kMaxReplyBytes) break;
      char chunk[4096];
      const ssize_t n = ::recv(m_fd.get(), chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
    m_broken = true;
    return std::nullopt;
  }

  webapp::UniqueFd m_fd;
  std::string m_buffer;
  bool m_broken = false;
};

using AddressPtr = std::unique_ptr<SPDConnectionAddress, decltype(&SPDConnectionAddress__free)>;

webapp::UniqueFd connect_unix(const std::string& path) {
  webapp::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!fd || path.size() >= sizeof(address.sun_path)) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return {};
  }
  return fd;
}

webapp::UniqueFd connect_inet(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    webapp::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (fd && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return fd;
  }
  return {};
}

webapp::UniqueFd connect_to(const SPDConnectionAddress& address) {
  if (address.method == SPD_METHOD_UNIX_SOCKET && address.unix_socket_name) {
    return connect_unix(address.unix_socket_name);
  }
  if (address.method == SPD_METHOD_INET_SOCKET && address.inet_socket_host) {
    return connect_inet(address.inet_socket_host, address.inet_socket_port);
  }
  return {};
}

// The daemon forks itself into the background and its first process exits; a daemon whose
// configuration forbids being started this way exits with an error at once.
void start_daemon(const SPDConnectionAddress& address) {
  const char* command = std::getenv("SPEECHD_CMD");
  std::vector<std::string> args{"--spawn", "--communication-method"};
  if (address.method == SPD_METHOD_UNIX_SOCKET) {
    args.insert(args.end(), {"unix_socket", "--socket-path", address.unix_socket_name});
  } else {
    args.insert(args.end(), {"inet_socket", "--port", std::to_string(address.inet_socket_port)});
  }
  auto pid = webapp::spawn_process(command ? command : kSpawnCommand, args,
                                   {.search_path = false,
                                    .output = webapp::StandardStream::null,
                                    .error = webapp::StandardStream::null});
  if (pid) webapp::wait_for_exit(*pid);
}

// One request from the main thread: always a cancel, then the text when there is one.
struct Batch {
  std::optional<Utterance> utterance;
  std::uint64_t serial = 0;
};

class SpeechWorker {
 public:
  // Never destroyed: its thread may sit in a read from a wedged daemon until the process
  // ends, and a destructor would have to wait for it.
  static SpeechWorker& instance() {
    static SpeechWorker* worker = new SpeechWorker();
    return *worker;
  }

  SpeechOutcome submit(std::optional<Utterance> utterance, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t serial = ++m_posted;
    // A request still waiting is replaced whole: this one cancels first, as it would have.
    m_pending = Batch{std::move(utterance), serial};
    m_work.notify_one();
    const auto now = std::chrono::steady_clock::now();
    if (m_busy && now - m_busy_since >= bound) return SpeechOutcome::unanswered;
    if (!m_done.wait_for(lock, bound, [&] { return m_finished >= serial; })) {
      return SpeechOutcome::unanswered;
    }
    // Only the main thread posts, one request at a time, so the last finished batch is ours.
    return m_last;
  }

 private:
  SpeechWorker() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(m_mutex);
        m_work.wait(lock, [&] { return m_pending.has_value(); });
        batch = std::move(*m_pending);
        m_pending.reset();
        m_busy = true;
        m_busy_since = std::chrono::steady_clock::now();
      }
      SpeechOutcome outcome = SpeechOutcome::unreachable;
      try {
        outcome = serve(batch.utterance);
      } catch (const std::exception&) {
        // Out of memory, say: nothing may leave this thread, and the connection starts over.
        m_session.reset();
      }
      {
        std::lock_guard lock(m_mutex);
        m_busy = false;
        m_finished = batch.serial;
        m_last = outcome;
      }
      m_done.notify_all();
    }
  }

  // A connection kept from before may have broken since (the daemon exited or was
  // restarted): the request then goes once more over a fresh one.
  SpeechOutcome serve(const std::optional<Utterance>& utterance) {
    for (;;) {
      const bool fresh = !m_session;
      if (fresh && !open()) return SpeechOutcome::unreachable;
      if (send(utterance)) return SpeechOutcome::done;
      // A daemon that answers but says no keeps the connection.
      if (!m_session->broken()) return SpeechOutcome::refused;
      m_session.reset();
      if (fresh) return SpeechOutcome::unreachable;
      // A request that came meanwhile cancels first anyway: this one is not sent again.
      if (superseded()) return SpeechOutcome::done;
    }
  }

  bool superseded() {
    std::lock_guard lock(m_mutex);
    return m_pending.has_value();
  }

  // The address as the daemon's client library finds it: SPEECHD_ADDRESS, else the socket
  // in the user's runtime directory. The daemon is started when nothing answers there.
  bool open() {
    char* error = nullptr;
    const AddressPtr address(spd_get_default_address(&error), SPDConnectionAddress__free);
    std::free(error);
    if (!address) return false;
    webapp::UniqueFd fd = connect_to(*address);
    if (!fd) {
      start_daemon(*address);
      fd = connect_to(*address);
    }
    if (!fd) return false;
    m_session.emplace(std::move(fd));
    const std::string name =
        plain_user_name() + ":" + kClientName + ":" + std::string(kConnectionName);
    if (!m_session->command("SET SELF CLIENT_NAME \"" + name + "\"")) {
      m_session.reset();
      return false;
    }
    return true;
  }

  // Whether the daemon took every command; a refused cancel or language is let pass.
  bool send(const std::optional<Utterance>& utterance) {
    Session& s = *m_session;
    // Nothing of ours to cancel is no reason not to speak.
    if (!s.command("CANCEL SELF") && s.broken()) return false;
    if (!utterance) return true;
    // A language the daemon refuses leaves the connection's language as it was; the text is
    // spoken all the same.
    if (utterance->language) s.command("SET SELF LANGUAGE " + *utterance->language);
    return s.command("SET SELF RATE " + std::to_string(utterance->rate)) &&
           s.command("SET SELF PRIORITY TEXT") && s.speak(utterance->text);
  }

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_done;
  std::optional<Batch> m_pending;
  std::uint64_t m_posted = 0;
  std::uint64_t m_finished = 0;
  SpeechOutcome m_last = SpeechOutcome::done;
  bool m_busy = false;
  std::chrono::steady_clock::time_point m_busy_since;

  // The worker thread's alone.
  std::optional<Session> m_session;
};

}  // namespace

SpeechOutcome speak_on_own_connection(std::optional<Utterance> utterance,
                                      std::chrono::milliseconds bound) {
  return SpeechWorker::instance().submit(std::move(utterance), bound);
}

}  // namespace kelvo::commands
