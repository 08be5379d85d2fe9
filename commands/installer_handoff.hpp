#pragma once
// kelvo_update_install: checks that the scratch file is the complete download, starts the
// installer in the way that suits its kind, and ends the shell shortly after answering.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/update_slot.hpp"
#include "webapp/base/result.hpp"
#include "webapp/core/app_services.hpp"

namespace kelvo::commands {

// Long enough for the answer to reach the page before the window goes.
inline constexpr std::chrono::milliseconds kExitDelay{900};

// Answers the installer's full path (invalid UTF-8 shown as U+FFFD) once it has started, or
// "state poisoned", "no download in progress", "incomplete download", "size mismatch" or the
// system error text of a failed start. The record is only read.
//
// When the slot carries an installer key, the file must first verify against `signature`
// (the text of its .minisig file; see verify_installer for the failures), its trusted comment
// must name this file, the application's identifier and a version newer than the
// application's (see check_release_fields), and a file the shell runs itself is started from
// the descriptor it was verified through. Without a key, `signature` is ignored.
//
// A slot made for a dev-server build answers "installing is disabled in a dev-server build"
// before anything else, and starts nothing.
webapp::Result<std::string> kelvo_update_install(
    const webapp::AppHandle& app, UpdateSlot& slot,
    std::optional<std::string_view> signature = std::nullopt);

namespace detail {

enum class ExitTimer { thread, main_loop };

// Asks `app` to exit with status 0 after kExitDelay: from a detached thread holding its own
// handle or, when no thread can be made (or `first_choice` says so), from a timer on the
// default main context. Never fails: the installer is already running.
void request_exit_later(const webapp::AppHandle& app, ExitTimer first_choice) noexcept;

}  // namespace detail
}  // namespace kelvo::commands
