#pragma once
// Shared by the update tests: a temporary TMPDIR per test, PATH and the umask restored after
// it, a fake application and a fresh UpdateSlot, plus small file helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/update_download.hpp"
#include "commands/update_slot.hpp"
#include "tests/support/fake_app.hpp"

namespace kelvo::commands::testing {

namespace fs = std::filesystem;

// Sets or unsets one environment variable and puts the old value back when it goes.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& value) { ::setenv(m_name, value.c_str(), 1); }
  void unset() { ::unsetenv(m_name); }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Standard padded base64, as the page's btoa writes it.
inline std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                                  static_cast<unsigned char>(bytes[i + 2]));
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
    if (rest == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

inline std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline ::mode_t mode_of(const fs::path& path) {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Polls `done` until it holds or `timeout` passes. Children run at their own pace; this
// only bounds how long a broken build can hang a test.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvo-update-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    m_tmpdir.set(m_root.string());
    m_old_umask = ::umask(022);
  }
  void TearDown() override {
    ::umask(m_old_umask);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  const fs::path& root() const { return m_root; }
  fs::path scratch() const { return m_root / "kelvo-update"; }
  void set_tmpdir(const std::string& value) { m_tmpdir.set(value); }
  void unset_tmpdir() { m_tmpdir.unset(); }
  void set_path(const std::string& value) { m_path.set(value); }

  // begin + one chunk per piece, each expected to succeed.
  void download(std::string_view name, std::string_view bytes, std::uint64_t total) {
    ASSERT_TRUE(kelvo_update_begin(slot, name, total).has_value());
    const auto answered = kelvo_update_chunk(app, slot, base64_encode(bytes));
    ASSERT_TRUE(answered.has_value()) << answered.error().message;
  }

  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : fake->emitted()) {
      EXPECT_EQ(e.event, "kelvo://update-progress");
      out.push_back(e.payload);
    }
    return out;
  }

  std::shared_ptr<webapp::testing::FakeApp> fake = webapp::testing::FakeApp::create();
  webapp::AppHandle app = fake;
  UpdateSlot slot;

 private:
  fs::path m_root;
  ScopedEnv m_tmpdir{"TMPDIR"};
  ScopedEnv m_path{"PATH"};
  ::mode_t m_old_umask = 022;
};

// For tests whose children are small scripts that record how they were started in a file of
// the test's own: a bin folder of stand-ins first on PATH, and the recorded lines.
class RecordingChildrenTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    fs::create_directory(bin());
    set_path(bin().string() + ":/usr/bin:/bin");
  }

  fs::path bin() const { return root() / "bin"; }
  fs::path record() const { return root() / "record"; }

  // The lines the children wrote once `count` of them have run.
  std::vector<std::string> recorded(std::size_t count) const {
    std::vector<std::string> lines;
    wait_until([&] {
      lines.clear();
      std::istringstream in(read_file(record()).value_or(""));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
  }
};

}  // namespace kelvo::commands::testing
