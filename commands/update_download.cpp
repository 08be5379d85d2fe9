#include "commands/update_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/base64_lenient.hpp"
#include "commands/installer_name.hpp"
#include "commands/scratch_directory.hpp"
#include "webapp/base/system_error.hpp"
#include "webapp/base/unique_fd.hpp"
#include "webapp/base/utf8.hpp"

namespace kelvo::commands {
namespace {

webapp::Unexpected<webapp::Error> system_failure(int errnum) {
  return webapp::fail(webapp::system_error_text(errnum));
}

FileIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// Writes every byte or answers why not. A write that takes nothing would loop forever.
webapp::Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (written == 0) return webapp::fail("failed to write whole buffer");
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

struct Progress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

}  // namespace

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) noexcept {
  if (total == 0) return -1;
  const double percent =
      std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent >= 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

webapp::Result<std::string> kelvo_update_begin(UpdateSlot& slot, std::string_view filename,
                                               std::uint64_t total) {
  auto name = checked_installer_name(filename);
  if (!name) return webapp::fail(std::move(name).error().message);
  auto directory = open_scratch_directory();
  if (!directory) return webapp::fail(std::move(directory).error().message);

  // Always a fresh file: whatever stands at that name is removed first, so a file another
  // user planted there (while the directory was open to others) and still holds open is
  // never the one we fill and run. The new file is created, never opened, relative to the
  // checked directory; the descriptor kept is read-only, so no writer of ours can keep the
  // kernel from running it later.
  const int directory_fd = directory->fd.get();
  if (::unlinkat(directory_fd, name->file.c_str(), 0) != 0 && errno != ENOENT) {
    return system_failure(errno);
  }
  webapp::UniqueFd file(::openat(directory_fd, name->file.c_str(),
                                 O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return system_failure(errno);
  // 0600 whatever the file-creation mask says.
  if (::fchmod(file.get(), 0600) != 0) return system_failure(errno);
  struct stat status = {};
  if (::fstat(file.get(), &status) != 0) return system_failure(errno);
  auto reader = std::make_shared<const webapp::UniqueFd>(std::move(file));

  std::filesystem::path path = directory->path / name->file;
  std::string answer = webapp::to_valid_utf8(path.native());
  auto replaced = slot.with_record([&](UpdateRecord& record) -> webapp::Result<void> {
    // The previous download's file stays on disk (unless this begin replaced it under the
    // same name); only the record forgets it.
    record =
        UpdateRecord{std::move(path), total, 0, identity_of(status), std::move(reader), name->kind};
    return {};
  });
  if (!replaced) return webapp::fail(std::move(replaced).error().message);
  return answer;
}

webapp::Result<std::uint64_t> kelvo_update_chunk(const webapp::AppHandle& app, UpdateSlot& slot,
                                                 std::string_view data) {
  // Decoding needs no lock, and a bad chunk leaves the record alone.
  auto decoded = decode_base64_lenient(data);
  if (!decoded) return webapp::fail(std::move(decoded).error().message);

  // A chunk's bytes and its count land together, so the lock spans both.
  auto progress = slot.with_record([&](UpdateRecord& record) -> webapp::Result<Progress> {
    if (!record.path) return webapp::fail("no download in progress");
    // Never created here: a scratch file deleted since begin stays deleted.
    webapp::UniqueFd file(
        ::open(record.path->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file) return system_failure(errno);
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0) return system_failure(errno);
    // Something else put in its place is not the file begin created: that one is gone.
    if (!S_ISREG(status.st_mode) || identity_of(status) != record.file) {
      return system_failure(ENOENT);
    }
    if (auto written = write_all(file.get(), decoded->data(), decoded->size()); !written) {
      // Part of the chunk may have reached the file (a full disk, a file-size limit). Cut it
      // off again so the file holds exactly the bytes acknowledged, and the page's retry of
      // this chunk lands where it belongs.
      while (::ftruncate(file.get(), static_cast<off_t>(record.received)) != 0 && errno == EINTR) {
      }
      return webapp::fail(std::move(written).error().message);
    }
    record.received += decoded->size();
    return Progress{record.received, record.total};
  });
  if (!progress) return webapp::fail(std::move(progress).error().message);

  // After the lock is released: a listener may well call back into the update commands.
  if (app) {
    try {
      nlohmann::ordered_json payload = nlohmann::ordered_json::object();
      payload["received"] = progress->received;
      payload["total"] = progress->total;
      payload["percent"] = progress_percent(progress->received, progress->total);
      app->emit(kUpdateProgressEvent, payload);
    } catch (const std::exception&) {
      // A lost progress event is not a lost chunk: the bytes are written and counted.
    }
  }
  return progress->received;
}

}  // namespace kelvo::commands
