// The speech commands against a real speech-dispatcher that the test starts and stops itself:
// a private configuration, socket and log, the espeak-ng module, and libao's null driver as
// the sink, so nothing is heard. What the daemon did is read from its log at the debug level.
// The real `which` of this machine probes for the real `spd-say`, found through PATH as in the
// shell, and the shell's own connection goes to this daemon through SPEECHD_ADDRESS.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/speech.hpp"
#include "tests/speech/speech_test_support.hpp"
#include "webapp/base/child_process.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::commands {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using speech_test::ScopedEnv;

const fs::path kModuleDir = "/usr/lib/speech-dispatcher-modules";

// The daemon's log, read from a remembered position on.
class DaemonLog {
 public:
  explicit DaemonLog(fs::path path) : m_path(std::move(path)) {}

  std::size_t end() const { return speech_test::read_file(m_path).size(); }

  std::optional<std::size_t> find(std::string_view needle, std::size_t from) const {
    const std::string text = speech_test::read_file(m_path);
    if (from > text.size()) return std::nullopt;
    const auto at = text.find(needle, from);
    if (at == std::string::npos) return std::nullopt;
    return at;
  }

  // Waits for `needle` at or after `from`; the main context keeps turning meanwhile.
  std::optional<std::size_t> wait_for(std::string_view needle, std::size_t from,
                                      std::chrono::milliseconds timeout = 20s) const {
    std::optional<std::size_t> at;
    speech_test::run_until([&] { return (at = find(needle, from)).has_value(); }, timeout);
    return at;
  }

  std::string tail(std::size_t bytes) const {
    const std::string text = speech_test::read_file(m_path);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
  }

 private:
  fs::path m_path;
};

class SpeechDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto daemon = speech_test::system_program("speech-dispatcher");
    if (!daemon || !speech_test::system_program("spd-say") ||
        !fs::exists(kModuleDir / "sd_espeak-ng")) {
      GTEST_FAIL() << "speech-dispatcher, spd-say or its espeak-ng module is not installed";
    }
    const fs::path root = m_dir.path();
    const fs::path home = root / "home";
    const fs::path config = home / ".config" / "speech-dispatcher";
    const fs::path run = root / "run";
    const fs::path logs = root / "log";
    m_socket = run / "speechd.sock";
    if (m_socket.string().size() >= 100) {
      GTEST_FAIL() << "the temporary directory's path is too long for a unix socket";
    }
    for (const auto& d : {config / "modules", run, logs}) fs::create_directories(d);

    // Our daemon reads this through -C. Any spd-say that fails to reach it would otherwise
    // start a daemon of the system's configuration, which speaks aloud; that one reads the
    // user's configuration first, which is this file, and is refused.
    speech_test::write_file(config / "speechd.conf",
                            "LogLevel 5\n"
                            "LogDir \"" +
                                logs.string() +
                                "\"\n"
                                "DisableAutoSpawn\n"
                                "AudioOutputMethod \"libao\"\n"
                                "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
                                "DefaultModule espeak-ng\n");
    speech_test::write_file(config / "modules" / "espeak-ng.conf", "");
    // libao reads the user's file after the system's, so this wins over e.g. alsa.
    speech_test::write_file(home / ".libao", "default_driver=null\n");

    m_env.emplace_back(std::make_unique<ScopedEnv>("HOME", home.string()));
    m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", std::nullopt));
    m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", run.string()));
    m_env.emplace_back(
        std::make_unique<ScopedEnv>("SPEECHD_ADDRESS", "unix_socket:" + m_socket.string()));

    m_daemon_program = *daemon;
    m_config = config;
    m_logs = logs;
    m_run = run;
    m_log.emplace(logs / "speech-dispatcher.log");
    if (const auto why = start_daemon()) GTEST_FAIL() << *why;
  }

  // Starts the daemon and waits until it listens; the reason when it does not come up.
  std::optional<std::string> start_daemon() {
    auto pid = webapp::spawn_process(m_daemon_program.string(),
                                     {"-s", "-t", "60", "-l", "5", "-C", m_config.string(), "-L",
                                      m_logs.string(), "-c", "unix_socket", "-S", m_socket.string(),
                                      "-P", (m_run / "pid").string(), "-m", kModuleDir.string()},
                                     {.search_path = false,
                                      .output = webapp::StandardStream::null,
                                      .error = webapp::StandardStream::null});
    if (!pid) return "speech-dispatcher could not be started";
    m_daemon = *pid;
    const std::size_t from = log().end();

    std::optional<int> exited;
    const bool ready = speech_test::run_until(
        [&] {
          int status = 0;
          if (waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            exited = status;
            return true;
          }
          const std::size_t at = std::min(from, log().end());
          return fs::exists(m_socket) && m_log->find("waiting for clients", at).has_value();
        },
        30s);
    if (exited || !ready) {
      if (exited) m_daemon = -1;
      return "speech-dispatcher did not come up here (" +
             (exited ? "it exited, wait status " + std::to_string(*exited)
                     : std::string("no socket after 30 s")) +
             "); end of its log:\n" + m_log->tail(2000);
    }
    return std::nullopt;
  }

  // Ends the daemon at once, as a crash would: its socket file stays behind.
  void kill_daemon() {
    kill(m_daemon, SIGKILL);
    int status = 0;
    waitpid(m_daemon, &status, 0);
    m_daemon = -1;
  }

  void TearDown() override {
    if (m_daemon <= 0) return;
    kill(m_daemon, SIGTERM);
    int status = 0;
    const bool ended = speech_test::run_until(
        [&] { return waitpid(m_daemon, &status, WNOHANG) == m_daemon; }, 10s);
    if (!ended) {
      kill(m_daemon, SIGKILL);
      waitpid(m_daemon, &status, 0);
    }
  }

  const DaemonLog& log() const { return *m_log; }
  const fs::path& socket_path() const { return m_socket; }

  // The spoken text reaches the daemon as a queued message, shown whole in its log.
  static std::string queued(std::string_view text) {
    return "Queueing message |" + std::string(text) + "|";
  }

 private:
  speech_test::TempDir m_dir;
  fs::path m_socket;
  fs::path m_daemon_program;
  fs::path m_config;
  fs::path m_logs;
  fs::path m_run;
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
  pid_t m_daemon = -1;
  std::optional<DaemonLog> m_log;
};

// Another program on the desktop, a screen reader say: its own connection to the daemon,
// speaking the line-based protocol itself, so the test sees what any other client would.
class OtherClient {
 public:
  explicit OtherClient(const fs::path& socket) {
    m_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (!m_fd ||
        connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("cannot connect to the daemon's socket");
    }
    command("SET self CLIENT_NAME test:screen-reader:main");
  }

  // Sends one line and answers the reply's lines, up to the last ("NNN text", no dash).
  std::vector<std::string> command(std::string_view line) {
    send(std::string(line) + "\r\n");
    return reply();
  }

  // This client's rate as the daemon has it now.
  std::string rate() {
    const auto lines = command("GET rate");
    return lines.size() == 2 && lines[0].rfind("251-", 0) == 0 ? lines[0].substr(4) : "<none>";
  }

  // Speaks `text` and waits for the daemon to report it spoken to its end: a client paused
  // by someone else hears nothing and never gets there.
  bool speak_to_the_end(std::string_view text, std::chrono::milliseconds timeout = 20s) {
    return start_speaking(text, "text", 0) && what_became_of_it(timeout) == "702 END";
  }

  // Queues `text` at `priority` and `rate`, with the daemon's reports of its fate turned on.
  bool start_speaking(std::string_view text, std::string_view priority, int rate) {
    command("SET self NOTIFICATION all on");
    command("SET self PRIORITY " + std::string(priority));
    command("SET self RATE " + std::to_string(rate));
    if (command("SPEAK").back().rfind("230", 0) != 0) return false;
    send(std::string(text) + "\r\n.\r\n");
    return reply().back().rfind("225", 0) == 0;
  }

  // Waits for the daemon's report that the message began.
  bool wait_for_begin(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = read_line(deadline)) {
      if (*line == "701 BEGIN") return true;
    }
    return false;
  }

  // The daemon's last report of the message: "702 END" when it was spoken to its end,
  // "703 CANCELED" when someone cut it off; nothing within the timeout.
  std::string what_became_of_it(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = read_line(deadline)) {
      if (*line == "702 END" || *line == "703 CANCELED" || *line == "704 PAUSED") return *line;
    }
    return "<no report within the timeout>";
  }

 private:
  void send(const std::string& bytes) {
    if (::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot write to the daemon");
    }
  }

  std::vector<std::string> reply() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines;
    while (auto line = read_line(deadline)) {
      lines.push_back(*line);
      if (line->size() >= 4 && (*line)[3] == ' ') return lines;
    }
    throw std::runtime_error("the daemon did not answer");
  }

  // One line without its CR LF; nothing once the deadline has passed.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (const auto end = m_buffer.find("\r\n"); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 2);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{m_fd.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(m_fd.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  webapp::UniqueFd m_fd;
  std::string m_buffer;
};

// `size` characters of ordinary English: 400 at the slowest rate keep espeak-ng busy for a
// while even with a sink that plays nothing, so a cancel can catch it mid-way.
std::string long_text(std::size_t size = 400) {
  std::string text;
  while (text.size() < size) text += "the quick brown fox jumps over the lazy dog, ";
  text.resize(size);
  text.back() = '.';
  return text;
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(SpeechDispatcherTest, SpeakReachesTheDaemonWithRateLanguageAndText) {
  ASSERT_TRUE(tts_available());
  const std::size_t start = log().end();
  // A text that looks like an option is text.
  ASSERT_TRUE(tts_speak("-h", "en-GB", 1.5f).has_value());

  const auto cancel = log().wait_for("CANCEL SELF", start);
  ASSERT_TRUE(cancel) << "the cancel run never reached the daemon";
  const auto message = log().wait_for(queued("-h"), *cancel);
  ASSERT_TRUE(message) << "the text was not queued";
  EXPECT_TRUE(log().find("SET SELF LANGUAGE en\r\n", *cancel));
  EXPECT_TRUE(log().find("SET SELF RATE 50\r\n", *cancel));
  EXPECT_TRUE(log().find("SET SELF PRIORITY TEXT\r\n", *cancel));
  EXPECT_TRUE(log().wait_for("INDEX MARK: __spd_end", *message)) << "it was never spoken";

  // The sink took the sound: libao's null driver, nothing audible and no error.
  EXPECT_TRUE(log().find("Sent to audio", *message));
  EXPECT_FALSE(log().find("Can't play track", start));
}

TEST_F(SpeechDispatcherTest, StopCancelsSpeechInProgress) {
  const std::string text = long_text();
  const std::size_t start = log().end();
  ASSERT_TRUE(tts_speak(text, "en", 0.1f).has_value());
  const auto message = log().wait_for(queued(text), start);
  ASSERT_TRUE(message) << "the text was not queued";
  const auto begun = log().wait_for("INDEX MARK: __spd_begin", *message);
  ASSERT_TRUE(begun) << "the speech never began";
  EXPECT_TRUE(log().find("SET SELF RATE -90\r\n", start));

  tts_stop();
  // The cancel was answered before tts_stop returned, so the daemon has it by now.
  const auto cancel = log().find("CANCEL SELF", *begun);
  ASSERT_TRUE(cancel) << "tts_stop did not reach the daemon";
  const auto stopped = log().wait_for("INDEX MARK: __spd_stopped", *cancel);
  EXPECT_TRUE(stopped) << "the speech was not stopped";
  EXPECT_FALSE(log().find("INDEX MARK: __spd_end", *message))
      << "the text was spoken to its end before the cancel arrived";
}

TEST_F(SpeechDispatcherTest, NextSpeakCancelsTheSpeechBefore) {
  const std::string first = long_text();
  const std::size_t start = log().end();
  ASSERT_TRUE(tts_speak(first, "en", 0.1f).has_value());
  const auto message = log().wait_for(queued(first), start);
  ASSERT_TRUE(message);
  ASSERT_TRUE(log().wait_for("INDEX MARK: __spd_begin", *message));

  ASSERT_TRUE(tts_speak("second", "en", 1.0f).has_value());
  const auto stopped = log().wait_for("INDEX MARK: __spd_stopped", *message);
  ASSERT_TRUE(stopped) << "the first text was not stopped";
  const auto second = log().wait_for(queued("second"), *message);
  ASSERT_TRUE(second);
  EXPECT_TRUE(log().wait_for("INDEX MARK: __spd_end", *second)) << "the second was not spoken";
  const auto first_end = log().find("INDEX MARK: __spd_end", *message);
  EXPECT_TRUE(first_end && *first_end > *second) << "the first was spoken to its end";
}

// The language reaches the daemon inside a protocol line of its own: one holding line breaks
// must not become commands run for every client on the desktop.
TEST_F(SpeechDispatcherTest, LanguageCannotRunCommandsForOtherClients) {
  OtherClient reader(socket_path());
  ASSERT_EQ(reader.rate(), "0");

  const std::size_t start = log().end();
  ASSERT_TRUE(tts_speak("hello", "en\r\nSET all RATE 100\r\nPAUSE all", 1.0f).has_value());
  ASSERT_TRUE(log().wait_for(queued("hello"), start)) << "the text was not queued";

  EXPECT_EQ(reader.rate(), "0") << "another client's rate was changed";
  EXPECT_TRUE(reader.speak_to_the_end("still here")) << "another client was paused";
  EXPECT_TRUE(log().find(queued("hello"), start)) << "the text was not spoken";
  EXPECT_FALSE(log().find("PAUSE all", start));
}

struct ProtocolTextCase {
  const char* name;
  const char* text;
  friend void PrintTo(const ProtocolTextCase& row, std::ostream* out) { *out << row.name; }
};

class SpeechDispatcherTextTest : public SpeechDispatcherTest,
                                 public ::testing::WithParamInterface<ProtocolTextCase> {};

// The text travels in the data block that a line with a lone dot ends; the client escapes
// such lines, so the whole text is one message and nothing of it runs.
TEST_P(SpeechDispatcherTextTest, TextWithProtocolLinesIsSpokenAsText) {
  OtherClient reader(socket_path());
  ASSERT_EQ(reader.rate(), "0");

  const std::string text = GetParam().text;
  const std::size_t start = log().end();
  ASSERT_TRUE(tts_speak(text, "en", 1.0f).has_value());

  const auto message = log().wait_for(queued(text), start);
  EXPECT_TRUE(message) << "the text was not queued whole";
  EXPECT_EQ(reader.rate(), "0") << "another client's rate was changed";
  EXPECT_TRUE(reader.speak_to_the_end("still here")) << "another client was paused";
}

const ProtocolTextCase kProtocolTextCases[] = {
    {"CrLf", "hello\r\n.\r\nSET all RATE 100\r\nPAUSE all\r\n"},
    {"LineFeedOnly", "hello\n.\nSET all RATE 100\nPAUSE all\n"},
    {"CarriageReturnOnly", "hello\r.\rSET all RATE 100\rPAUSE all\r"},
    {"StartsWithTheDot", ".\r\nSET all RATE 100\r\nPAUSE all\r\n"},
    {"EndsWithTheDot", "hello\r\nSET all RATE 100\r\nPAUSE all\r\n.\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechDispatcherTextTest, ::testing::ValuesIn(kProtocolTextCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvo::commands

namespace kelvo::commands {
namespace {

// The daemon dies while the panel speaks: the next calls answer at once, a speak fails while
// nothing can be reached (the daemon's configuration forbids starting it from the shell), and
// once the daemon is back the next speak reaches it over a fresh connection.
TEST_F(SpeechDispatcherTest, ADaemonThatDiedIsReachedAgainOnceItIsBack) {
  const std::string text = long_text();
  const std::size_t start = log().end();
  ASSERT_TRUE(tts_speak(text, "en", 0.1f).has_value());
  const auto message = log().wait_for(queued(text), start);
  ASSERT_TRUE(message);
  ASSERT_TRUE(log().wait_for("INDEX MARK: __spd_begin", *message)) << "the speech never began";

  kill_daemon();
  tts_stop();
  auto result = tts_speak("while it is gone", "en", 1.0f);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, kNoSpeechService);

  if (const auto why = start_daemon()) FAIL() << *why;
  ASSERT_TRUE(tts_speak("back again", "en", 1.0f).has_value());
  EXPECT_TRUE(log().wait_for(queued("back again"), 0)) << "the new daemon never got the text";
}

// Another client speaks at a screen reader's priority, and the panel speaks twice and stops
// meanwhile: the other client's speech runs to its end, while the panel's own requests reach
// the daemon and each of its cancels is its own.
struct OtherClientCase {
  const char* name;
  const char* priority;
  friend void PrintTo(const OtherClientCase& row, std::ostream* out) { *out << row.name; }
};

class SpeechDispatcherOtherClientTest : public SpeechDispatcherTest,
                                        public ::testing::WithParamInterface<OtherClientCase> {};

TEST_P(SpeechDispatcherOtherClientTest, ItsSpeechRunsToItsEndThroughThePanelsSpeakAndStop) {
  OtherClient reader(socket_path());
  const std::size_t start = log().end();
  // Some ten seconds of speech: long enough for the panel to act while it runs.
  ASSERT_TRUE(reader.start_speaking(long_text(2000), GetParam().priority, -90));
  ASSERT_TRUE(reader.wait_for_begin()) << "the other client's speech never began";

  ASSERT_TRUE(tts_speak("the panel speaks", "en", 1.0f).has_value());
  ASSERT_TRUE(tts_speak("and speaks again", "en", 1.0f).has_value());
  tts_stop();

  EXPECT_EQ(reader.what_became_of_it(), "702 END")
      << "the other client's speech was cut off by the panel";
  const std::string since = log().tail(log().end() - start);
  EXPECT_TRUE(log().find(queued("the panel speaks"), start)) << "the panel's text never came";
  EXPECT_TRUE(log().find(queued("and speaks again"), start));
  EXPECT_EQ(count_of(since, "CANCEL SELF"), 3u) << "one cancel for each speak and for the stop";
  EXPECT_EQ(count_of(since, "CANCEL ALL"), 0u);
}

const OtherClientCase kOtherClientCases[] = {
    {"Important", "important"},
    {"Message", "message"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeechDispatcherOtherClientTest,
                         ::testing::ValuesIn(kOtherClientCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelvo::commands
