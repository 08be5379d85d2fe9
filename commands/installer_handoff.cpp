#include "commands/installer_handoff.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/installer_name.hpp"
#include "webapp/base/child_process.hpp"
#include "webapp/base/system_error.hpp"
#include "webapp/base/unique_fd.hpp"
#include "webapp/base/utf8.hpp"

namespace kelvo::commands {
namespace {

bool same_file(const struct stat& status, const FileIdentity& file) {
  return S_ISREG(status.st_mode) && status.st_dev == file.device && status.st_ino == file.inode;
}

// 0755 on the very file begin created; any failure is left for the start to report.
void make_executable(const std::filesystem::path& path, const FileIdentity& file) {
  webapp::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !same_file(status, file)) return;
  while (::fchmod(fd.get(), 0755) != 0 && errno == EINTR) {
  }
}

gboolean exit_timer_cb(gpointer data) noexcept {
  static_cast<webapp::AppHandle*>(data)->get()->request_exit(0);
  return G_SOURCE_REMOVE;
}

void delete_handle_cb(gpointer data) noexcept { delete static_cast<webapp::AppHandle*>(data); }

}  // namespace

namespace detail {

void request_exit_later(const webapp::AppHandle& app, ExitTimer first_choice) noexcept {
  if (first_choice == ExitTimer::thread) {
    try {
      // The thread's own handle keeps the application alive for as long as it sleeps.
      std::thread([app] {
        std::this_thread::sleep_for(kExitDelay);
        app->request_exit(0);
      }).detach();
      return;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  try {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kExitDelay.count()), exit_timer_cb,
                       new webapp::AppHandle(app), delete_handle_cb);
    return;
  } catch (const std::bad_alloc&) {
  }
  // Nothing left to wait with. Leaving now beats never leaving with an installer running.
  app->request_exit(0);
}

}  // namespace detail

webapp::Result<std::string> kelvo_update_install(const webapp::AppHandle& app, UpdateSlot& slot) {
  auto copied = slot.with_record([](UpdateRecord& record) -> webapp::Result<UpdateRecord> {
    if (!record.path) return webapp::fail("no download in progress");
    return record;
  });
  if (!copied) return webapp::fail(std::move(copied).error().message);
  const UpdateRecord& download = *copied;
  const std::filesystem::path& path = *download.path;

  // Only the file begin created, holding exactly the bytes acknowledged, is ever run.
  struct stat status {};
  std::uint64_t size = 0;
  bool ours = false;
  if (::lstat(path.c_str(), &status) == 0) {
    size = static_cast<std::uint64_t>(status.st_size);
    ours = same_file(status, download.file);
  }
  if (!ours || size == 0 || size != download.received) return webapp::fail("incomplete download");
  if (download.total != 0 && download.total != download.received) {
    return webapp::fail("size mismatch");
  }

  const std::string kind = ascii_lower(webapp::to_valid_utf8(path.filename().native()));
  const webapp::SpawnOptions direct{.search_path = false, .silence_output = true};
  webapp::Result<pid_t, webapp::SpawnError> started = webapp::Unexpected<webapp::SpawnError>{};
  if (kind.size() >= 4 && (kind.ends_with(".exe") || kind.ends_with(".msi"))) {
    started = webapp::spawn_process(path.native(), {"/S", "/UPDATE", "/R"}, direct);
  } else if (kind.size() >= 9 && kind.ends_with(".appimage")) {
    make_executable(path, download.file);
    started = webapp::spawn_process(path.native(), {}, direct);
  } else {
    started = webapp::spawn_process("xdg-open", {path.native()},
                                    {.search_path = true, .silence_output = true});
  }
  if (!started) {
    const auto& error = started.error();
    return webapp::fail(webapp::system_error_text(error.nul_in_argument ? EINVAL : error.errnum));
  }
  // The installer is on its own now: never waited for, signalled or tracked. It outlives us.

  detail::request_exit_later(app, detail::ExitTimer::thread);
  return webapp::to_valid_utf8(path.native());
}

}  // namespace kelvo::commands
