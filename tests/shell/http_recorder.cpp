/*
 * Binds a loopback port in the constructor and, once listening, runs serve() on one thread that
 * collects each connection's bytes until a blank line ends the request head. answer() then parses
 * the head, asks the handler for a response, records the request under the mutex, wakes waiters
 * and sends the reply. Each connection carries one request and is then closed; a request body is
 * not interpreted. The destructor writes to a pipe that the poll loop watches, then joins the
 * thread.
 */
#include "tests/shell/http_recorder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "webapp/base/system_error.hpp"

namespace kelvo::shell_test {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

HttpRequest parse_head(const std::string& head) {
  HttpRequest request;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> request.method >> request.target;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto value = line.find_first_not_of(' ', colon + 1);
    request.headers[name] = value == std::string::npos ? "" : line.substr(value);
  }
  return request;
}

void send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the test process. A short send continues from where it stopped.
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// The lookup is exact and stored names are lower-case, so pass a lower-case name. Absent and empty
// headers both give an empty string.
std::string HttpRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

HttpRecorder::HttpRecorder(Handler handler, bool listening) : m_handler(std::move(handler)) {
  m_listen.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!m_listen) throw std::runtime_error("socket: " + webapp::system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // any free port
  socklen_t length = sizeof address;
  // A bound socket that does not listen refuses connections.
  if (bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind on 127.0.0.1: " + webapp::system_error_text(errno));
  }
  // getsockname() has replaced the requested port 0 with the one the kernel chose.
  m_port = ntohs(address.sin_port);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  m_wake_read.reset(wake[0]);
  m_wake_write.reset(wake[1]);
  if (listening) start_listening();
}

void HttpRecorder::start_listening() {
  // A running thread marks the server as started, so a second call does nothing. The check takes
  // no lock; make these calls from one thread.
  if (m_thread.joinable()) return;
  if (listen(m_listen.get(), 64) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1: " + webapp::system_error_text(errno));
  }
  m_thread = std::thread([this] { serve(); });
}

HttpRecorder::~HttpRecorder() {
  // A recorder that never listened has no thread to stop.
  if (!m_thread.joinable()) return;
  (void)!write(m_wake_write.get(), "x", 1);
  // serve() uses the handler, mutex and descriptors, so it must end before the members are
  // destroyed.
  m_thread.join();
}

std::vector<HttpRequest> HttpRecorder::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

// Requests recorded before the call count too. `match` runs with the mutex held, so it must not
// call requests() or wait_for().
bool HttpRecorder::wait_for(const std::function<bool(const HttpRequest&)>& match,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_arrived.wait_for(
      lock, timeout, [&] { return std::any_of(m_requests.begin(), m_requests.end(), match); });
}

// One thread polls the listening socket and every open connection. Browsers open spare
// connections that may never carry a request, so no connection may block the others.
void HttpRecorder::serve() {
  std::map<int, std::string> pending;  // connection -> bytes of a head not yet complete
  for (;;) {
    // Rebuilt each round: slot 0 is the wake pipe, slot 1 the listening socket, and connections
    // start at 2.
    std::vector<pollfd> fds{{m_wake_read.get(), POLLIN, 0}, {m_listen.get(), POLLIN, 0}};
    for (const auto& [fd, bytes] : pending) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
      // Creating the empty entry is what gets the new connection polled from the next round on.
      if (fd >= 0) pending[fd];
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        close(fd);
        pending.erase(fd);
        continue;
      }
      auto& head = pending[fd];
      head.append(buffer, static_cast<size_t>(n));
      // The search covers all bytes so far, so a blank line split across two reads is still found.
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (!answer(fd, head.substr(0, end))) {
        // With a zero linger, close() resets the connection.
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      close(fd);
      pending.erase(fd);
    }
  }
  for (const auto& [fd, bytes] : pending) close(fd);
}

bool HttpRecorder::answer(int fd, const std::string& head) {
  HttpRequest request = parse_head(head);
  // The handler runs without the lock, so it may call requests(), but its own request is not in
  // the list yet.
  const HttpResponse response = m_handler(request);
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
  }
  // Waiters wake before the reply is sent, and also for requests that end in a reset.
  m_arrived.notify_all();
  if (response.reset) return false;
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                    "\r\nContent-Type: " + response.content_type +
                    "\r\nContent-Length: " + std::to_string(response.body.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& line : response.headers) out += line + "\r\n";
  out += "\r\n" + response.body;
  send_all(fd, out);
  return true;
}

}  // namespace kelvo::shell_test
