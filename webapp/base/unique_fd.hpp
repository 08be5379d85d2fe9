#pragma once

#include <unistd.h>

#include <utility>

namespace webapp {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  explicit operator bool() const noexcept { return m_fd >= 0; }
  int release() noexcept { return std::exchange(m_fd, -1); }
  // Closes the descriptor; returns close()'s result so a caller that cares can check it.
  int reset(int fd = -1) noexcept {
    int rc = 0;
    if (m_fd >= 0) rc = ::close(m_fd);
    m_fd = fd;
    return rc;
  }

 private:
  int m_fd = -1;
};

}  // namespace webapp
