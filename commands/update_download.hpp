#pragma once
// kelvo_update_begin and kelvo_update_chunk: the page streams a new installer into a
// scratch file, one base64 chunk per call, and hears back a progress event per chunk.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/update_slot.hpp"
#include "webapp/base/result.hpp"
#include "webapp/core/app_services.hpp"

namespace kelvo::commands {

inline constexpr std::string_view kUpdateProgressEvent = "kelvo://update-progress";

// Starts a download: cleans and checks the name, creates or truncates the scratch file and
// resets the record. Answers the file's full path (invalid UTF-8 shown as U+FFFD).
webapp::Result<std::string> kelvo_update_begin(UpdateSlot& slot, std::string_view filename,
                                               std::uint64_t total);

// Decodes one chunk, appends it to the scratch file and answers the bytes received since
// begin; then emits kUpdateProgressEvent {"received","total","percent"} to every page.
webapp::Result<std::uint64_t> kelvo_update_chunk(const webapp::AppHandle& app, UpdateSlot& slot,
                                                 std::string_view data);

// received / total as a whole percentage, halves away from zero, at most 100; -1 when the
// page announced no size.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) noexcept;

}  // namespace kelvo::commands
