#pragma once
// The scratch directory "kelvo-update" in the temporary directory, where installers are
// collected. The temporary directory is usually shared with other local users, so the
// directory is only used when it is a real directory of ours that nobody else can enter:
// otherwise another user could plant a link or a file of theirs and have the shell truncate
// the user's files or run theirs.

#include <filesystem>

#include "webapp/base/result.hpp"
#include "webapp/base/unique_fd.hpp"

namespace kelvo::commands {

inline constexpr const char* kScratchDirectoryName = "kelvo-update";

// $TMPDIR when it is set and not empty, else "/tmp"; a relative $TMPDIR is taken from the
// current directory, so the paths the page receives are always absolute.
webapp::Result<std::filesystem::path> temporary_directory();

struct ScratchDirectory {
  std::filesystem::path path;
  webapp::UniqueFd fd;  // the directory itself, opened without following a link
};

// Creates the scratch directory (mode 0700, missing parents as mkdir -p does) or opens the
// existing one. An existing one must be a directory, not a link, owned by this user; one of
// ours that group or others may enter is tightened to 0700. When "kelvo-update" is not such
// a directory (another user may have made it first), "kelvo-update-<uid>" beside it is used
// under the same rules; when neither is, begin fails with "unsafe update directory" and
// nothing is created in either. Other failures answer the system error text.
webapp::Result<ScratchDirectory> open_scratch_directory();

}  // namespace kelvo::commands
