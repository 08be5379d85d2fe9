/*
 * Stands between a program under test and the compositor as a relay that reads the Wayland
 * traffic. A background thread accepts each program on a socket of its own, opens a matching
 * compositor connection, cuts both byte streams into messages and notes what they say about
 * windows before passing them on. The public methods, called from the test's threads, look up
 * those notes or insert messages of their own into a stream. One mutex covers the notes and the
 * sends, so an inserted message cannot split another.
 */
#include "tests/shell/wayland_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/shell/shell_process.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::shell_test {
namespace {

// A message is a header (the object's id, then its size << 16 | opcode) and arguments in
// 32-bit words; a string or array is a length word and its bytes padded to four.
constexpr size_t kHeader = 8;
// libwayland's own limit of descriptors in one send.
constexpr size_t kMaxFdsPerSend = 28;
// Serials of the configures the probe sends itself: far above any the compositor gives, so
// the program's acknowledgements of them are known and kept from the compositor.
constexpr uint32_t kOwnSerials = 0xF0000000u;

// What an object id was created as, for the interfaces the probe follows. Ids of other interfaces
// are not recorded, and their messages pass through unread.
enum class Kind { Registry, Compositor, Surface, WmBase, XdgSurface, Toplevel };

// Opcodes from wayland.xml and xdg-shell.xml.
namespace opcode {
// Opcodes count from 0 per interface, and separately for requests and events, so the same number
// recurs below. A code means something only together with the object's Kind and the direction it
// travels.
constexpr uint16_t display_get_registry = 1;
constexpr uint16_t registry_bind = 0;
constexpr uint16_t compositor_create_surface = 0;
constexpr uint16_t surface_destroy = 0;
constexpr uint16_t surface_attach = 1;
constexpr uint16_t surface_commit = 6;
constexpr uint16_t wm_base_get_xdg_surface = 2;
constexpr uint16_t xdg_surface_destroy = 0;
constexpr uint16_t xdg_surface_get_toplevel = 1;
constexpr uint16_t xdg_surface_set_window_geometry = 3;
constexpr uint16_t xdg_surface_ack_configure = 4;
constexpr uint16_t xdg_surface_configure = 0;  // event
constexpr uint16_t toplevel_destroy = 0;
constexpr uint16_t toplevel_set_title = 2;
constexpr uint16_t toplevel_set_app_id = 3;
constexpr uint16_t toplevel_set_min_size = 8;
constexpr uint16_t toplevel_set_maximized = 9;
constexpr uint16_t toplevel_unset_maximized = 10;
constexpr uint16_t toplevel_configure = 0;  // event
constexpr uint16_t toplevel_close = 1;      // event
}  // namespace opcode
// Entries of the states array that a toplevel's configure event carries.
constexpr uint32_t kStateMaximized = 1;
constexpr uint32_t kStateActivated = 4;

// Gives 0 when fewer than four bytes remain, so a cut-off message reads as zeros and not out of
// bounds. The wire uses the host's byte order, hence the plain memcpy.
uint32_t word_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The arguments of one message, read in order.
class Arguments {
 public:
  // Keeps a reference only: the message must outlive this reader. Each read moves the position on,
  // so arguments must be taken, or skipped, in protocol order.
  explicit Arguments(const std::string& message) : m_message(message) {}
  uint32_t word() {
    const uint32_t value = word_at(m_message, m_at);
    m_at += 4;
    return value;
  }
  int integer() { return static_cast<int32_t>(word()); }
  // The text comes back without its NUL. "abcd" has length 5, gives four characters and moves on
  // by 8, since (5 + 3) & ~3 is 8. A null string, or one reaching past the message, gives empty
  // text.
  std::string string() {
    const uint32_t length = word();  // with its NUL; 0 for a null string
    std::string text;
    if (length > 0 && m_at + length <= m_message.size()) {
      text.assign(m_message.data() + m_at, length - 1);
    }
    m_at += (length + 3u) & ~3u;
    return text;
  }
  // The length word counts bytes, not items: a length of 8 gives two words.
  std::vector<uint32_t> words_array() {
    const uint32_t length = word();
    std::vector<uint32_t> items;
    for (uint32_t i = 0; i + 4 <= length; i += 4) items.push_back(word_at(m_message, m_at + i));
    m_at += (length + 3u) & ~3u;
    return items;
  }

 private:
  const std::string& m_message;
  size_t m_at = kHeader;
};

// Builds a message whose arguments are all single words. The size includes the header: a close
// event without arguments is 8 bytes, so its second word is 8 << 16 | 1, or 0x00080001.
std::string message(uint32_t object, uint16_t code, const std::vector<uint32_t>& words) {
  std::string bytes(kHeader + 4 * words.size(), '\0');
  const uint32_t size_and_opcode = static_cast<uint32_t>(bytes.size()) << 16 | code;
  std::memcpy(bytes.data(), &object, 4);
  std::memcpy(bytes.data() + 4, &size_and_opcode, 4);
  for (size_t i = 0; i < words.size(); ++i) std::memcpy(bytes.data() + 8 + 4 * i, &words[i], 4);
  return bytes;
}

// A window as the traffic describes it. The sizes stay empty until the program sets them;
// `maximized` follows the compositor's events, `mapped` the program's commits.
struct Toplevel {
  uint32_t xdg_surface = 0;
  uint32_t surface = 0;
  std::string title;
  std::string app_id;
  std::optional<Size> geometry;
  std::optional<Size> min_size;
  bool maximized = false;
  bool mapped = false;
};

// One program's connection: its socket, the compositor's, and what its messages said.
struct Connection {
  // The upper half of a WindowId. Object ids are unique within one connection only, so this keeps
  // two programs' windows apart.
  uint32_t id = 0;
  pid_t pid = 0;
  webapp::UniqueFd client;
  webapp::UniqueFd server;
  // Cleared when a read or send fails or the peer hangs up. The entry stays in the list until
  // run() starts its next round, so lookups have to check this.
  bool open = true;
  // The start of a message not yet whole, per direction, and descriptors not yet passed on.
  std::string from_client;
  std::string from_server;
  // Both queues own their descriptors: send() closes them once passed on, the destructor closes
  // what is left.
  std::deque<int> fds_to_server;
  std::deque<int> fds_to_client;
  // Filled by on_request() as the program names new ids; on_event() looks ids up here too.
  std::map<uint32_t, Kind> kinds;
  std::map<uint32_t, uint32_t> surface_of;  // xdg_surface -> wl_surface
  std::map<uint32_t, bool> has_buffer;      // wl_surface -> a buffer is attached
  std::map<uint32_t, Toplevel> toplevels;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (int fd : fds_to_server) ::close(fd);
    for (int fd : fds_to_client) ::close(fd);
  }
};

// Connection 2 with toplevel object 30 gives 0x20000001E; Impl::find() takes it apart again.
WindowId window_id(const Connection& connection, uint32_t toplevel) {
  return static_cast<WindowId>(connection.id) << 32 | toplevel;
}

// A path exactly as long as sun_path is refused too, since the terminating NUL needs the last
// byte.
sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path.string());
  }
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

}  // namespace

// State shared by the relay thread and the callers. The paths and descriptors above the mutex are
// set before the thread starts and are not changed while it runs, so they are read without the
// lock.
struct WaylandProbe::Impl {
  std::filesystem::path compositor;
  std::filesystem::path socket;
  webapp::UniqueFd listener;
  webapp::UniqueFd wake_read;
  webapp::UniqueFd wake_write;
  std::thread thread;

  std::mutex mutex;  // guards everything below, and every send
  bool stopping = false;
  uint32_t next_connection = 1;
  uint32_t next_serial = kOwnSerials;
  std::vector<std::unique_ptr<Connection>> connections;
  // The size at each mapping, over all connections, in order. Entries are not removed, which keeps
  // `maps_watched_from` valid as an index.
  std::vector<Size> maps;
  size_t maps_watched_from = 0;

  void run();
  void accept_one();
  void pump(Connection& connection, bool from_client);
  // Passes `bytes`, with the descriptors waiting for that direction, on.
  void send(Connection& connection, bool to_server, const std::string& bytes);
  // Notes what a request or event says; false for a message to keep from the other side.
  bool on_request(Connection& connection, const std::string& message);
  bool on_event(Connection& connection, const std::string& message);

  // The caller must hold the mutex, and keep it for as long as it uses the pointers: the relay
  // thread erases toplevels and connections under that same lock.
  std::pair<Connection*, Toplevel*> find(WindowId window) {
    for (auto& connection : connections) {
      if (connection->id != window >> 32 || !connection->open) continue;
      auto toplevel = connection->toplevels.find(static_cast<uint32_t>(window & 0xFFFFFFFFu));
      if (toplevel != connection->toplevels.end()) return {connection.get(), &toplevel->second};
    }
    return {nullptr, nullptr};
  }
};

// Once this returns, programs can connect. The compositor is not contacted here but once per
// accepted program. Throws std::runtime_error when the socket or the wake pipe cannot be set up.
WaylandProbe::WaylandProbe(const std::filesystem::path& compositor,
                           const std::filesystem::path& socket)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->compositor = compositor;
  m_impl->socket = socket;
  // `::socket` is spelled with its scope because the class's own socket() would hide it.
  m_impl->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = socket_address(socket);
  if (!m_impl->listener ||
      bind(m_impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(m_impl->listener.get(), 16) != 0) {
    throw std::runtime_error("cannot listen on " + socket.string() + ": " + std::strerror(errno));
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  m_impl->wake_read.reset(wake[0]);
  m_impl->wake_write.reset(wake[1]);
  // Started last, because run() uses the listener and the wake pipe from its first round.
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

// The byte in the pipe ends a poll that has no timeout. The thread must be joined before m_impl
// goes, as it works on a plain pointer to it.
WaylandProbe::~WaylandProbe() {
  {
    // Released before the join: run() takes this mutex, so holding it while waiting could
    // deadlock.
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopping = true;
  }
  const char byte = 0;
  (void)!write(m_impl->wake_write.get(), &byte, 1);
  m_impl->thread.join();
  std::error_code ignored;
  // Closing a Unix socket leaves its file behind, and a later bind to the same path would fail on
  // it.
  std::filesystem::remove(m_impl->socket, ignored);
}

const std::filesystem::path& WaylandProbe::socket() const { return m_impl->socket; }

// The relay thread's loop. Slots 0 and 1 of the poll list are the wake pipe and the listener; each
// connection then adds its client and its server socket, so slot i belongs to owners[i - 2].
void WaylandProbe::Impl::run() {
  while (true) {
    std::vector<pollfd> polled{{wake_read.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
    // These pointers outlive the unlocked poll because connections are added and erased on this
    // thread alone, and each lives in its own heap allocation, which growth of the vector does not
    // move.
    std::vector<std::pair<Connection*, bool>> owners;  // the connection, and whether client side
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      // Closed connections go here and not at the moment they fail, since `owners` may still point
      // to them for the rest of a round.
      std::erase_if(connections, [](const auto& c) { return !c->open; });
      for (auto& connection : connections) {
        polled.push_back({connection->client.get(), POLLIN, 0});
        owners.emplace_back(connection.get(), true);
        polled.push_back({connection->server.get(), POLLIN, 0});
        owners.emplace_back(connection.get(), false);
      }
    }
    // Also reached when a signal interrupts the wait; the list is simply rebuilt.
    if (poll(polled.data(), polled.size(), -1) < 0) continue;
    if (polled[0].revents) return;  // only the destructor writes there
    if (polled[1].revents & POLLIN) accept_one();
    for (size_t i = 2; i < polled.size(); ++i) {
      // Takes hang-ups and errors as well as data, so that pump() gets to read the end of the
      // stream and marks the connection closed.
      if (!polled[i].revents) continue;
      std::lock_guard lock(mutex);
      auto [connection, from_client] = owners[i - 2];
      // The client's slot comes first and may have closed the connection in this same round.
      if (connection->open) pump(*connection, from_client);
    }
  }
}

void WaylandProbe::Impl::accept_one() {
  webapp::UniqueFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!client) return;
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel's record of who connected; windows_of() matches windows to a process by this pid.
  getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length);
  webapp::UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = socket_address(compositor);
  if (!server ||
      connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;  // the program sees its connection close, as with no compositor
  }
  auto connection = std::make_unique<Connection>();
  connection->pid = peer.pid;
  connection->client = std::move(client);
  connection->server = std::move(server);
  // Taken only now, so callers are not held up while the compositor connection is made.
  std::lock_guard lock(mutex);
  connection->id = next_connection++;
  connections.push_back(std::move(connection));
}

// Does one read from one side, notes the whole messages in it and forwards them. The caller holds
// the mutex.
void WaylandProbe::Impl::pump(Connection& connection, bool from_client) {
  char data[65536];
  // Room for 64 descriptors, above the 28 that libwayland puts into one send.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
  iovec part{data, sizeof data};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const int from = from_client ? connection.client.get() : connection.server.get();
  // Must not block, since the mutex is held. Received descriptors are close-on-exec so that
  // programs the test starts later do not inherit them.
  const ssize_t n = recvmsg(from, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero is the peer's orderly end. Erasing the connection later closes both sockets, so the other
  // side sees an end too.
  if (n <= 0) {
    connection.open = false;
    return;
  }
  auto& fds = from_client ? connection.fds_to_server : connection.fds_to_client;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the control header as well. Where that takes 16 bytes, two descriptors give
    // 24, and (24 - 16) / 4 is 2.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      fds.push_back(fd);
    }
  }
  auto& pending = from_client ? connection.from_client : connection.from_server;
  pending.append(data, static_cast<size_t>(n));
  // Only whole messages go on, so a message of the probe's own always lands between two.
  std::string out;
  size_t at = 0;
  // With 20 bytes pending and a first message of 12, that one goes on. If the header in the other
  // 8 announces 16, they stay in `pending` until a later read completes them.
  while (pending.size() - at >= kHeader) {
    const size_t size = word_at(pending, at + 4) >> 16;
    if (size < kHeader) {  // not a message at all: pass the rest on untouched
      out.append(pending, at);
      at = pending.size();
      break;
    }
    if (pending.size() - at < size) break;
    std::string one = pending.substr(at, size);
    at += size;
    if (from_client ? on_request(connection, one) : on_event(connection, one)) out += one;
  }
  pending.erase(0, at);
  // What came from the client goes to the server, so the same flag serves for both directions.
  send(connection, from_client, out);
}

// Writes all of `bytes`, or marks the connection closed. The caller holds the mutex, which keeps
// concurrent sends from interleaving. With no bytes nothing is sent and queued descriptors wait
// for the next call.
void WaylandProbe::Impl::send(Connection& connection, bool to_server, const std::string& bytes) {
  auto& fds = to_server ? connection.fds_to_server : connection.fds_to_client;
  const int to = to_server ? connection.server.get() : connection.client.get();
  size_t sent = 0;
  // Descriptors may go ahead of the bytes of their message, never after them.
  while (sent < bytes.size()) {
    const size_t batch = std::min(fds.size(), kMaxFdsPerSend);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerSend)];
    iovec part{const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (batch > 0) {
      header.msg_control = control;
      header.msg_controllen = CMSG_SPACE(sizeof(int) * batch);
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * batch);
      for (size_t i = 0; i < batch; ++i)
        std::memcpy(CMSG_DATA(c) + i * sizeof(int), &fds[i], sizeof(int));
    }
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by default
    // end the test process.
    const ssize_t n = sendmsg(to, &header, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      connection.open = false;
      return;
    }
    // Descriptors travel with the first byte accepted, so they count as passed even after a
    // partial send and must not be attached again. The receiver has its own duplicates.
    for (size_t i = 0; i < batch; ++i) {
      ::close(fds.front());
      fds.pop_front();
    }
    sent += static_cast<size_t>(n);
  }
}

// Follows the chain of creation: the display gives the registry, whose binds give the compositor
// and the window base, which give surfaces and toplevels. Each step records the new id so that
// later messages to it can be read.
bool WaylandProbe::Impl::on_request(Connection& c, const std::string& one) {
  const uint32_t object = word_at(one, 0);
  const auto code = static_cast<uint16_t>(word_at(one, 4) & 0xFFFF);
  Arguments args(one);
  if (object == 1) {  // the display
    if (code == opcode::display_get_registry) c.kinds[args.word()] = Kind::Registry;
    return true;
  }
  const auto kind = c.kinds.find(object);
  if (kind == c.kinds.end()) return true;
  switch (kind->second) {
    case Kind::Registry:
      if (code == opcode::registry_bind) {
        // A bind carries the global's number, the interface name, its version and then the new id;
        // number and version are read just to get past them.
        args.word();
        const std::string interface = args.string();
        args.word();
        const uint32_t id = args.word();
        if (interface == "wl_compositor") c.kinds[id] = Kind::Compositor;
        if (interface == "xdg_wm_base") c.kinds[id] = Kind::WmBase;
      }
      break;
    case Kind::Compositor:
      if (code == opcode::compositor_create_surface) c.kinds[args.word()] = Kind::Surface;
      break;
    case Kind::Surface:
      if (code == opcode::surface_attach) {
        // Object 0 is a null buffer, which takes the content away. Neither case shows until the
        // commit.
        c.has_buffer[object] = args.word() != 0;
      } else if (code == opcode::surface_commit) {
        for (auto& [id, toplevel] : c.toplevels) {
          if (toplevel.surface != object) continue;
          // The attached state lasts across commits, so a commit without a new attach leaves a
          // shown window mapped. A map is recorded only on the change from hidden to shown: hiding
          // and showing again adds a second entry.
          const bool shown = c.has_buffer[object];
          if (shown && !toplevel.mapped) maps.push_back(toplevel.geometry.value_or(Size{}));
          toplevel.mapped = shown;
        }
      } else if (code == opcode::surface_destroy) {
        // Client ids are reused after destruction; a stale kind would make the next object's
        // messages be misread.
        c.kinds.erase(object);
        c.has_buffer.erase(object);
      }
      break;
    case Kind::WmBase:
      if (code == opcode::wm_base_get_xdg_surface) {
        const uint32_t id = args.word();
        c.kinds[id] = Kind::XdgSurface;
        c.surface_of[id] = args.word();
      }
      break;
    case Kind::XdgSurface:
      if (code == opcode::xdg_surface_get_toplevel) {
        const uint32_t id = args.word();
        c.kinds[id] = Kind::Toplevel;
        Toplevel toplevel;
        toplevel.xdg_surface = object;
        // Relies on the earlier get_xdg_surface request, which tied this xdg_surface to its
        // wl_surface.
        toplevel.surface = c.surface_of[object];
        c.toplevels[id] = toplevel;
      } else if (code == opcode::xdg_surface_set_window_geometry) {
        // The x and y offsets are skipped. Braces evaluate left to right, so the width is read
        // before the height on the line below.
        args.integer();
        args.integer();
        const Size size{args.integer(), args.integer()};
        for (auto& [id, toplevel] : c.toplevels) {
          if (toplevel.xdg_surface == object) toplevel.geometry = size;
        }
      } else if (code == opcode::xdg_surface_ack_configure) {
        // The compositor never sent this serial: it must not hear of it.
        if (args.word() >= kOwnSerials) return false;
      } else if (code == opcode::xdg_surface_destroy) {
        c.kinds.erase(object);
        c.surface_of.erase(object);
      }
      break;
    case Kind::Toplevel: {
      // The entry exists already, as kinds and toplevels gain and lose a toplevel's id together.
      // The reference is dead once the destroy branch has erased it.
      auto& toplevel = c.toplevels[object];
      if (code == opcode::toplevel_destroy) {
        c.toplevels.erase(object);
        c.kinds.erase(object);
      } else if (code == opcode::toplevel_set_title) {
        toplevel.title = args.string();
      } else if (code == opcode::toplevel_set_app_id) {
        toplevel.app_id = args.string();
      } else if (code == opcode::toplevel_set_min_size) {
        const int width = args.integer();
        toplevel.min_size = Size{width, args.integer()};
      }
      break;
    }
  }
  return true;
}

// Reads nothing but a toplevel's configure and lets each event through. Configures made by
// request_size() go straight to send() and so do not touch `maximized` here.
bool WaylandProbe::Impl::on_event(Connection& c, const std::string& one) {
  const uint32_t object = word_at(one, 0);
  const auto code = static_cast<uint16_t>(word_at(one, 4) & 0xFFFF);
  const auto kind = c.kinds.find(object);
  if (kind != c.kinds.end() && kind->second == Kind::Toplevel &&
      code == opcode::toplevel_configure) {
    Arguments args(one);
    args.integer();
    args.integer();
    const auto states = args.words_array();
    // A configure lists the full set of states, so a missing entry means the window is no longer
    // maximized.
    c.toplevels[object].maximized =
        std::find(states.begin(), states.end(), kStateMaximized) != states.end();
  }
  return true;
}

// Lists mapped windows only: a toplevel that has no committed buffer yet is left out.
std::vector<WindowId> WaylandProbe::windows_of(pid_t pid) {
  // A program that has ended has no windows, whether or not its last bytes were read yet.
  if (!process_running(pid)) return {};
  std::lock_guard lock(m_impl->mutex);
  std::vector<WindowId> found;
  for (const auto& connection : m_impl->connections) {
    if (!connection->open || connection->pid != pid) continue;
    for (const auto& [id, toplevel] : connection->toplevels) {
      if (toplevel.mapped) found.push_back(window_id(*connection, id));
    }
  }
  return found;
}

// Asks windows_of() for each connected process, then compares titles exactly.
std::vector<WindowId> WaylandProbe::windows_named(const std::string& title) {
  std::vector<pid_t> pids;
  {
    std::lock_guard lock(m_impl->mutex);
    // Only the pids are copied under the lock. windows_of() and title() lock the same
    // non-recursive mutex, so it has to be free before they are called.
    for (const auto& connection : m_impl->connections) pids.push_back(connection->pid);
  }
  std::sort(pids.begin(), pids.end());
  // A process with two connections would otherwise have its windows listed twice.
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  std::vector<WindowId> found;
  for (pid_t pid : pids) {
    for (WindowId window : windows_of(pid)) {
      // A window that has gone since gives no title, which compares unequal to any string.
      if (this->title(window) == title) found.push_back(window);
    }
  }
  return found;
}

// Nothing for a window that is gone; an empty string for one that has not set a title.
std::optional<std::string> WaylandProbe::title(WindowId window) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  if (!toplevel) return std::nullopt;
  return toplevel->title;
}

std::optional<std::string> WaylandProbe::app_id(WindowId window) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  if (!toplevel) return std::nullopt;
  return toplevel->app_id;
}

// The geometry the program last declared, not a size the compositor proposed. Also empty while the
// program has declared none.
std::optional<Size> WaylandProbe::size(WindowId window) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  if (!toplevel) return std::nullopt;
  return toplevel->geometry;
}

std::optional<Size> WaylandProbe::min_size(WindowId window) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  if (!toplevel) return std::nullopt;
  return toplevel->min_size;
}

bool WaylandProbe::maximized(WindowId window) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  return toplevel && toplevel->maximized;
}

// Delivers the event a compositor sends when the user closes a window. It is a request to the
// program, so the window may outlast this call.
void WaylandProbe::close(WindowId window) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  if (!toplevel) return;
  m_impl->send(*connection, false,
               message(static_cast<uint32_t>(window & 0xFFFFFFFFu), opcode::toplevel_close, {}));
}

// Returns before the state changes: maximized() follows once the compositor's configure has passed
// through on_event().
void WaylandProbe::request_maximized(WindowId window, bool maximized) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  if (!toplevel) return;
  // The program's own request, as its title bar's button sends it; the compositor answers
  // with a configure of the new state.
  m_impl->send(
      *connection, true,
      message(static_cast<uint32_t>(window & 0xFFFFFFFFu),
              maximized ? opcode::toplevel_set_maximized : opcode::toplevel_unset_maximized, {}));
}

// For 800 by 600 the first message carries 800, 600, 4 and the activated state, where 4 is the
// array's length in bytes. The maximized state is not listed, so the program is told it is not
// maximized.
void WaylandProbe::request_size(WindowId window, Size size) {
  std::lock_guard lock(m_impl->mutex);
  const auto [connection, toplevel] = m_impl->find(window);
  if (!toplevel) return;
  // What a compositor sends while the user drags a border: a configure with the new size,
  // then the surface's configure whose serial the program acknowledges.
  m_impl->send(*connection, false,
               message(static_cast<uint32_t>(window & 0xFFFFFFFFu), opcode::toplevel_configure,
                       {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), 4,
                        kStateActivated}));
  // The first serial is 0xF0000000, the next 0xF0000001. on_request() recognises the
  // acknowledgement by that range and drops it.
  m_impl->send(
      *connection, false,
      message(toplevel->xdg_surface, opcode::xdg_surface_configure, {m_impl->next_serial++}));
}

// Sets a mark and deletes nothing: with two maps recorded so far, maps_seen() starts from the
// third.
void WaylandProbe::watch_maps() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->maps_watched_from = m_impl->maps.size();
}

// Without an earlier watch_maps() the mark is 0 and this returns all maps since the probe started.
std::vector<Size> WaylandProbe::maps_seen() {
  std::lock_guard lock(m_impl->mutex);
  return {m_impl->maps.begin() + static_cast<std::ptrdiff_t>(m_impl->maps_watched_from),
          m_impl->maps.end()};
}

}  // namespace kelvo::shell_test
