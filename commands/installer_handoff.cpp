#include "commands/installer_handoff.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/installer_name.hpp"
#include "commands/release_fields.hpp"
#include "webapp/base/child_process.hpp"
#include "webapp/base/system_error.hpp"
#include "webapp/base/unique_fd.hpp"
#include "webapp/base/utf8.hpp"

namespace kelvo::commands {
namespace {

// Whether `path` still names the file begin created (the one `reader` is open on), owned by
// this user and linked nowhere else, in a directory nobody else may enter. Fills `file` with
// its status. A hard link elsewhere, or a directory others may enter, would let someone
// else reach the file by another road.
bool still_the_file_begin_created(const std::filesystem::path& path, const UpdateRecord& record,
                                  struct stat& file) {
  if (!record.reader || !*record.reader) return false;
  struct stat at_path = {};
  struct stat directory = {};
  if (::fstat(record.reader->get(), &file) != 0 || ::lstat(path.c_str(), &at_path) != 0 ||
      ::lstat(path.parent_path().c_str(), &directory) != 0) {
    return false;
  }
  const uid_t user = ::geteuid();
  return S_ISREG(file.st_mode) && file.st_dev == record.file.device &&
         file.st_ino == record.file.inode && at_path.st_dev == file.st_dev &&
         at_path.st_ino == file.st_ino && file.st_uid == user && file.st_nlink == 1 &&
         S_ISDIR(directory.st_mode) && directory.st_uid == user && (directory.st_mode & 077) == 0;
}

// The child's pid, or the system error text of a failed start.
webapp::Result<pid_t> started_or_why(webapp::Result<pid_t, webapp::SpawnError> started) {
  if (started) return *started;
  const auto& error = started.error();
  return webapp::fail(webapp::system_error_text(error.nul_in_argument ? EINVAL : error.errnum));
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

webapp::Result<std::string> kelvo_update_install(const webapp::AppHandle& app, UpdateSlot& slot,
                                                 std::optional<std::string_view> signature) {
  if (slot.installing() == Installing::disabled_in_dev_server) {
    return webapp::fail("installing is disabled in a dev-server build");
  }
  auto copied = slot.with_record([](UpdateRecord& record) -> webapp::Result<UpdateRecord> {
    if (!record.path) return webapp::fail("no download in progress");
    return record;
  });
  if (!copied) return webapp::fail(std::move(copied).error().message);
  const UpdateRecord& download = *copied;
  const std::filesystem::path& path = *download.path;

  // Only the file begin created, holding exactly the bytes acknowledged, is ever run.
  struct stat status = {};
  const bool ours = still_the_file_begin_created(path, download, status);
  const std::uint64_t size = ours ? static_cast<std::uint64_t>(status.st_size) : 0;
  if (!ours || size == 0 || size != download.received) return webapp::fail("incomplete download");
  if (download.total != 0 && download.total != download.received) {
    return webapp::fail("size mismatch");
  }

  // With a key, the bytes that will run are the bytes that verify: both are read through the
  // one read-only descriptor, and no writer of the file is left anywhere (a chunk's writes
  // are closed, and nobody else can reach the file).
  const auto& key = slot.installer_key();
  const int reader = download.reader->get();
  if (key) {
    auto verified = verify_installer(reader, signature.value_or(""), *key);
    if (!verified) return webapp::fail(std::move(verified).error().message);
    // The signature vouches for the bytes; its comment says which release they are.
    const auto& identity = app->config().identity;
    if (auto release = check_release_fields(
            *verified, {path.filename().native(), identity.identifier, identity.version});
        !release) {
      return webapp::fail(std::move(release).error().message);
    }
  }

  const webapp::SpawnOptions direct{.search_path = false,
                                    .output = webapp::StandardStream::null,
                                    .error = webapp::StandardStream::null};
  // Runs the file itself: from the verified descriptor when there is a key; otherwise by its
  // path, as it always has, once the path is seen to name it still.
  auto run_itself = [&](const std::vector<std::string>& args) -> webapp::Result<pid_t> {
    if (key)
      return started_or_why(webapp::spawn_from_descriptor(reader, path.native(), args, direct));
    struct stat again = {};
    if (!still_the_file_begin_created(path, download, again)) {
      return webapp::fail("incomplete download");
    }
    return started_or_why(webapp::spawn_process(path.native(), args, direct));
  };
  auto hand_off = [&]() -> webapp::Result<pid_t> {
    switch (download.kind) {
      case InstallerKind::exe:
      case InstallerKind::msi:
        return run_itself({"/S", "/UPDATE", "/R"});
      case InstallerKind::appimage:
        // 0755 on the very file begin created; any failure is left for the start to report.
        while (::fchmod(reader, 0755) != 0 && errno == EINTR) {
        }
        return run_itself({});
      case InstallerKind::deb:
        break;
    }
    // xdg-open, and whatever it hands the file to, open it by its path: right before, the
    // path must still name the file begin created (and, with a key, verified).
    struct stat again = {};
    if (!still_the_file_begin_created(path, download, again)) {
      return webapp::fail("incomplete download");
    }
    return started_or_why(webapp::spawn_process("xdg-open", {path.native()},
                                                {.search_path = true,
                                                 .output = webapp::StandardStream::null,
                                                 .error = webapp::StandardStream::null}));
  };
  auto started = hand_off();
  if (!started) return webapp::fail(std::move(started).error().message);
  // The installer is on its own now: never waited for, signalled or tracked. It outlives us.

  detail::request_exit_later(app, detail::ExitTimer::thread);
  return webapp::to_valid_utf8(path.native());
}

}  // namespace kelvo::commands
