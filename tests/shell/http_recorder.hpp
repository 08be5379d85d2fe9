#pragma once
// An HTTP/1.1 server on 127.0.0.1 and a free port, on a thread of its own, that answers
// through a handler and records every request head it receives. The shells under test are
// other processes, so nothing here needs the test's main loop. It also stands in for a
// proxy: a shell told to use it reveals which host it connects to.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webapp/base/unique_fd.hpp"

namespace kelvo::shell_test {

struct HttpRequest {
  std::string method;
  std::string target;                          // as sent: "/path?q", or "host:443" for CONNECT
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::string body;
  bool reset = false;  // no answer: the connection is reset, as by a dropped link
};

class HttpRecorder {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Throws std::runtime_error when no port can be had. With `listening` false the port is
  // held but refuses connections, as a server not started yet, until start_listening().
  explicit HttpRecorder(Handler handler, bool listening = true);
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  unsigned port() const { return m_port; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  void start_listening();
  std::vector<HttpRequest> requests() const;
  // Waits until some request satisfies `match`; true when one did within `timeout`.
  bool wait_for(const std::function<bool(const HttpRequest&)>& match,
                std::chrono::milliseconds timeout) const;

 private:
  void serve();
  // False when the handler asked for a reset instead of an answer.
  bool answer(int fd, const std::string& head);

  Handler m_handler;
  webapp::UniqueFd m_listen;
  webapp::UniqueFd m_wake_read;
  webapp::UniqueFd m_wake_write;
  unsigned m_port = 0;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  std::vector<HttpRequest> m_requests;
  std::thread m_thread;
};

}  // namespace kelvo::shell_test
