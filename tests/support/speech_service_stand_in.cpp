/*
 * Plays a speech daemon on a Unix socket, with one thread that owns the connections and waits in
 * poll. Received bytes gather in a client's buffer, are cut into command lines or message text,
 * and are answered as the current mode dictates. The request list, the connection count and the
 * stop and drop flags are shared with the test's threads under m_mutex. Whoever sets a flag then
 * writes a byte to the wake pipe, since poll has no timeout and would not notice the flag by
 * itself.
 */
#include "tests/support/speech_service_stand_in.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace webapp::testing {
namespace {

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the closing zero byte, so a length equal to the array's size is
  // already too long.
  if (path.string().size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("socket path too long: " + path.string());
  }
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

UniqueFd bound_socket(const std::filesystem::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  // bind fails on a path that exists, even if it is only a socket file left by an earlier run.
  std::filesystem::remove(path);
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot bind " + path.string());
  }
  return fd;
}

// A data block's lines that begin with a dot carry a second one.
std::string unescape(const std::string& data) {
  std::string text;
  bool line_start = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Skips the first of two dots at a line start, so "..a" becomes ".a", while dots inside a line
    // stay as they are. Only CR LF begins a new line here, not a bare LF.
    if (line_start && data[i] == '.' && i + 1 < data.size() && data[i + 1] == '.') ++i;
    text += data[i];
    line_start = data[i] == '\n' && i > 0 && data[i - 1] == '\r';
  }
  return text;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const SpeechRequest& r) {
  os << r.command;
  if (r.command == "SPEAK") {
    // Shows a setting the client did not send as "(unset)", apart from one sent with an empty
    // value.
    os << " rate=" << r.rate.value_or("(unset)") << " language=" << r.language.value_or("(unset)")
       << " priority=" << r.priority.value_or("(unset)") << " text=\"" << r.text << "\"";
  }
  return os;
}

// One connection's state. in_data decides whether the buffer is read as message text or as
// commands; the settings outlast a SPEAK and end with the connection.
struct SpeechServiceStandIn::Client {
  UniqueFd fd;
  std::string buffer;
  bool in_data = false;
  std::map<std::string, std::string> settings;  // "LANGUAGE" -> "en", as SET SELF left them
};

SpeechServiceStandIn::SpeechServiceStandIn(std::filesystem::path socket, Mode mode)
    : m_socket(std::move(socket)), m_mode(mode) {
  m_listener = bound_socket(m_socket);
  if (::listen(m_listener.get(), 16) != 0) throw std::runtime_error("cannot listen");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  m_wake_read.reset(pipe_fds[0]);
  m_wake_write.reset(pipe_fds[1]);
  // Started last, because the thread uses the listener and the pipe at once. The socket already
  // listens, so a client can connect as soon as the constructor returns.
  m_thread = std::thread([this] { serve(); });
}

SpeechServiceStandIn::~SpeechServiceStandIn() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  (void)!::write(m_wake_write.get(), "x", 1);
  // The byte stays in the pipe if the thread is not yet in poll, so the join cannot miss its
  // wake-up.
  m_thread.join();
  std::filesystem::remove(m_socket);
}

std::vector<SpeechRequest> SpeechServiceStandIn::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::size_t SpeechServiceStandIn::connections() const {
  std::lock_guard lock(m_mutex);
  return m_connections;
}

void SpeechServiceStandIn::drop_connections() {
  {
    std::lock_guard lock(m_mutex);
    m_drop = true;
  }
  (void)!::write(m_wake_write.get(), "x", 1);
  // Done once the serving thread has taken the order.
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      // The serving thread clears the flag only after destroying its clients, so on return the
      // connections it held are gone.
      if (!m_drop) return;
    }
    std::this_thread::yield();
  }
}

void SpeechServiceStandIn::serve() {
  std::vector<std::unique_ptr<Client>> clients;
  // MSG_NOSIGNAL keeps a client that has hung up from killing the test process with SIGPIPE.
  auto reply = [](Client& c, const std::string& text) {
    (void)!::send(c.fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
  };
  // Answers one complete command line; false when the connection is to end.
  auto handle_line = [&](Client& c, const std::string& line) {
    // Read once per line, so a change of mode from the test cannot split the handling of one
    // command.
    const Mode mode = m_mode;
    const std::string command = upper(line);
    if (command.rfind("SET SELF ", 0) == 0) {
      // "SET SELF LANGUAGE en" leaves "LANGUAGE en" after nine characters, stored as LANGUAGE ->
      // "en". The value keeps its case, and a name without a value is stored as empty.
      const std::string rest = line.substr(9);
      const auto space = rest.find(' ');
      const std::string key = upper(rest.substr(0, space));
      c.settings[key] = space == std::string::npos ? "" : rest.substr(space + 1);
      if (mode != Mode::silent) reply(c, "200 OK SET\r\n");
      return true;
    }
    if (command.rfind("CANCEL ", 0) == 0 || command.rfind("STOP ", 0) == 0 ||
        command.rfind("PAUSE ", 0) == 0) {
      {
        std::lock_guard lock(m_mutex);
        // Recorded in upper case and in every mode, so a test sees the request even when it gets
        // no answer.
        m_requests.push_back({command, {}, {}, {}, {}});
      }
      if (mode == Mode::refuse_cancel) {
        reply(c, "409 ERR RANK\r\n");
      } else if (mode != Mode::silent) {
        reply(c, "213 OK CANCELED\r\n");
      }
      return true;
    }
    if (command == "SPEAK") {
      switch (mode) {
        // Nothing is recorded for a SPEAK until its text is complete, so the modes that return
        // here leave no trace of it in the requests.
        case Mode::silent:
          return true;
        case Mode::close_on_speak:
          return false;
        case Mode::close_mid_reply:
          reply(c, "2");
          return false;
        case Mode::garbage:
          reply(c, "\r\nno reply at all\r\n");
          return true;
        case Mode::answer:
        case Mode::refuse_cancel:
          break;
      }
      c.in_data = true;
      reply(c, "230 OK RECEIVING DATA\r\n");
      return true;
    }
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back({command, {}, {}, {}, {}});
    }
    if (mode != Mode::silent) reply(c, "300 ERR UNKNOWN COMMAND\r\n");
    return true;
  };
  // Consumes what the buffer holds; false when the connection is to end.
  auto handle_input = [&](Client& c) {
    for (;;) {
      if (c.in_data) {
        std::size_t end = std::string::npos;
        std::size_t skip = 0;
        // An empty message has no line before its closing dot, so the terminator sits at the very
        // start. Otherwise "hello\r\n.\r\n" ends at 5, and 5 more characters are skipped.
        if (c.buffer.rfind(".\r\n", 0) == 0) {
          end = 0;
          skip = 3;
        } else if (const auto at = c.buffer.find("\r\n.\r\n"); at != std::string::npos) {
          end = at;
          skip = 5;
        }
        // The terminator may arrive in pieces; the buffer is kept and searched again after the
        // next read.
        if (end == std::string::npos) return true;
        auto setting = [&](const char* key) -> std::optional<std::string> {
          const auto it = c.settings.find(key);
          if (it == c.settings.end()) return std::nullopt;
          return it->second;
        };
        {
          std::lock_guard lock(m_mutex);
          // Recorded before the reply goes out, so a client that has its 225 can rely on the
          // request being listed. The number sent counts all recorded requests: after one CANCEL,
          // the first message gets 225-2.
          m_requests.push_back({"SPEAK", setting("LANGUAGE"), setting("RATE"), setting("PRIORITY"),
                                unescape(c.buffer.substr(0, end))});
          reply(c, "225-" + std::to_string(m_requests.size()) + "\r\n225 OK MESSAGE QUEUED\r\n");
        }
        c.buffer.erase(0, end + skip);
        c.in_data = false;
        // Commands sent right behind the text may already be in the buffer, so parsing goes on
        // without another read.
        continue;
      }
      const auto end = c.buffer.find("\r\n");
      if (end == std::string::npos) return true;
      const std::string line = c.buffer.substr(0, end);
      c.buffer.erase(0, end + 2);
      if (!handle_line(c, line)) return false;
    }
  };

  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return;
      if (m_drop) {
        clients.clear();
        m_drop = false;
      }
    }
    // Clients start at index 2, after the wake pipe and the listener.
    std::vector<pollfd> fds{{m_wake_read.get(), POLLIN, 0}, {m_listener.get(), POLLIN, 0}};
    for (const auto& c : clients) fds.push_back({c->fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char drain[64];
      (void)!::read(m_wake_read.get(), drain, sizeof(drain));
    }
    if (fds[1].revents & POLLIN) {
      UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd) {
        // Appended at the end, so the indices of the clients already polled still match; the new
        // one has no entry in fds until the next round.
        clients.push_back(std::make_unique<Client>(Client{std::move(fd), {}, false, {}}));
        std::lock_guard lock(m_mutex);
        ++m_connections;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Client& c = *clients[i - 2];
      char chunk[4096];
      const ssize_t n = ::recv(c.fd.get(), chunk, sizeof(chunk), 0);
      bool keep = n > 0;
      if (keep) {
        c.buffer.append(chunk, static_cast<std::size_t>(n));
        keep = handle_input(c);
      }
      // Only closed here: erasing at once would shift the clients that the rest of this loop finds
      // by index.
      if (!keep) c.fd.reset();
    }
    std::erase_if(clients, [](const auto& c) { return !c->fd; });
  }
}

void make_refusing_socket(const std::filesystem::path& path) {
  // Bound but never listened on, then closed: the file stays and connect() is refused.
  bound_socket(path);
}

}  // namespace webapp::testing
