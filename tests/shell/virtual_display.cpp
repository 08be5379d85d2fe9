#include "tests/shell/virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "tests/shell/x11_probe.hpp"

namespace kelvo::shell_test {
namespace {

constexpr auto kStartLimit = 20s;

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A pipe whose write end the child inherits; the child writes one line to it when ready
// (Xvfb's -displayfd, dbus-daemon's --print-address).
struct ReadyPipe {
  webapp::UniqueFd read_end;
  webapp::UniqueFd write_end;
  ReadyPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    fcntl(write_end.get(), F_SETFD, 0);  // inherited by the next spawn only: it closes after
  }
  // The first line the child writes, without its line feed; empty when none came in time.
  std::string read_line(std::chrono::milliseconds timeout) {
    write_end.reset();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{read_end.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
      if (n <= 0) return {};
      line.append(buffer, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }
};

Environment helper_environment(const std::filesystem::path& dir) {
  return {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
          {"HOME", dir.string()}};
}

}  // namespace

std::string VirtualDisplay::missing_program(DisplayKind kind, bool window_manager) {
  if (kind == DisplayKind::Wayland) {
    for (const char* program : {"weston", "dbus-daemon"}) {
      if (find_program(program).empty()) return program;
    }
    return {};
  }
  for (const char* program : {"Xvfb", "dbus-daemon", window_manager ? "openbox" : nullptr}) {
    if (program && find_program(program).empty()) return program;
  }
  return {};
}

VirtualDisplay::VirtualDisplay(const std::filesystem::path& dir, DisplayKind kind,
                               bool window_manager) {
  if (kind == DisplayKind::Wayland) {
    // weston puts its socket into its runtime folder, which must be private. It has no
    // ready signal of its own: the socket appears once it accepts clients. Without
    // --idle-time=0 it blanks the output after 5 minutes and frames stop.
    const auto runtime = dir / "weston-runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    auto env = helper_environment(dir);
    env["XDG_RUNTIME_DIR"] = runtime.string();
    m_server = std::make_unique<ShellProcess>(
        LaunchOptions{find_program("weston"),
                      {"--backend=headless-backend.so", "--use-pixman", "--idle-time=0",
                       "--socket=wayland-test", "--width=1920", "--height=1080"},
                      env,
                      dir / "weston"});
    m_name = (runtime / "wayland-test").string();
    if (!wait_until([&] { return std::filesystem::exists(m_name) || !m_server->running(); },
                    kStartLimit) ||
        !m_server->running()) {
      throw std::runtime_error("weston did not start:\n" + m_server->describe());
    }
  } else {
    ReadyPipe ready;
    const int fd = ready.write_end.get();
    m_server = std::make_unique<ShellProcess>(LaunchOptions{
        find_program("Xvfb"),
        {"-displayfd", std::to_string(fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
        helper_environment(dir),
        dir / "xvfb",
        fd});
    const std::string number = ready.read_line(kStartLimit);
    if (number.empty()) throw std::runtime_error("Xvfb did not start:\n" + m_server->describe());
    m_name = ":" + number;
  }
  {
    // A session bus that activates nothing: WebKit's accessibility code would otherwise start
    // the at-spi daemons on it for every shell, which these tests do not look at.
    std::string config = kBusConfig;
    config.replace(config.find("@SOCKET@"), 8, (dir / "bus").string());
    std::ofstream(dir / "bus.conf") << config;
    ReadyPipe ready;
    const int fd = ready.write_end.get();
    m_bus = std::make_unique<ShellProcess>(
        LaunchOptions{find_program("dbus-daemon"),
                      {"--config-file=" + (dir / "bus.conf").string(), "--nofork", "--nopidfile",
                       "--print-address=" + std::to_string(fd)},
                      helper_environment(dir),
                      dir / "dbus",
                      fd});
    m_bus_address = ready.read_line(kStartLimit);
    if (m_bus_address.empty()) {
      throw std::runtime_error("dbus-daemon did not start:\n" + m_bus->describe());
    }
  }
  if (kind == DisplayKind::X11 && window_manager) {
    auto env = helper_environment(dir);
    env["DISPLAY"] = m_name;
    env["DBUS_SESSION_BUS_ADDRESS"] = m_bus_address;
    m_window_manager = std::make_unique<ShellProcess>(
        LaunchOptions{find_program("openbox"), {}, env, dir / "openbox"});
    X11Probe probe(m_name);
    if (!wait_until([&] { return probe.window_manager_running(); }, kStartLimit)) {
      throw std::runtime_error("openbox did not take the display:\n" +
                               m_window_manager->describe());
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (m_window_manager) m_window_manager->stop();
  if (m_bus) m_bus->stop();
  if (m_server) m_server->stop();
}

}  // namespace kelvo::shell_test
