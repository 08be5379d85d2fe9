#pragma once
// The record of the installer download in progress. There is one per process, kept in the
// state registry; the three update commands share it under its one lock.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "commands/installer_name.hpp"
#include "commands/installer_signature.hpp"
#include "webapp/base/result.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::commands {

// Which file a path named when begin created it: a path alone could be pointed at another
// file in between.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct UpdateRecord {
  // The scratch file of the current download; absent until the first begin succeeds, and
  // never absent again after it.
  std::optional<std::filesystem::path> path;
  std::uint64_t total = 0;     // announced size, 0 when the page announced none
  std::uint64_t received = 0;  // decoded bytes appended since the last begin
  FileIdentity file;           // the file begin created at `path`
  // A read-only descriptor on that file, kept from its creation: install judges and reads
  // the file through it, and so can tell whether the path still names it. Shared by copies
  // of the record; it closes when the last one goes.
  std::shared_ptr<const webapp::UniqueFd> reader;
  // How install hands the file off, from its name's suffix; set with `path`.
  InstallerKind kind = InstallerKind::deb;
};

// Whether install may start anything. A dev-server build loads whatever answers on a local
// port, which another user of the machine may own: it downloads, but never installs.
enum class Installing { allowed, disabled_in_dev_server };

class UpdateSlot {
 public:
  // `installer_key`: the key every installer must be signed with, when the build carries
  // one; never changed afterwards, and neither is `installing`.
  explicit UpdateSlot(std::optional<InstallerKey> installer_key = std::nullopt,
                      Installing installing = Installing::allowed)
      : m_guarded(std::make_unique<Guarded>()) {
    m_guarded->installer_key = std::move(installer_key);
    m_guarded->installing = installing;
  }
  // Moving only serves to hand the empty slot to the state registry, before anyone shares
  // it; a moved-from slot must not be used.
  UpdateSlot(UpdateSlot&&) noexcept = default;
  UpdateSlot& operator=(UpdateSlot&&) noexcept = default;
  UpdateSlot(const UpdateSlot&) = delete;
  UpdateSlot& operator=(const UpdateSlot&) = delete;
  ~UpdateSlot() = default;

  // Runs `body(UpdateRecord&)` under the lock and returns its answer, a webapp::Result.
  // Once a body has ended by an exception, the record may be half-changed: the slot stays
  // poisoned and every later call answers "state poisoned" without running its body. The
  // exception itself goes on to the caller.
  template <typename F>
  std::invoke_result_t<F, UpdateRecord&> with_record(F&& body) {
    std::lock_guard lock(m_guarded->mutex);
    if (m_guarded->poisoned) return webapp::fail("state poisoned");
    try {
      return std::forward<F>(body)(m_guarded->record);
    } catch (...) {
      m_guarded->poisoned = true;
      throw;
    }
  }

  // Read without the lock: it is fixed at construction.
  const std::optional<InstallerKey>& installer_key() const { return m_guarded->installer_key; }
  Installing installing() const { return m_guarded->installing; }

  bool poisoned() const {
    std::lock_guard lock(m_guarded->mutex);
    return m_guarded->poisoned;
  }

 private:
  struct Guarded {
    mutable std::mutex mutex;
    bool poisoned = false;
    UpdateRecord record;
    std::optional<InstallerKey> installer_key;
    Installing installing = Installing::allowed;
  };
  std::unique_ptr<Guarded> m_guarded;
};

}  // namespace kelvo::commands
