#include "commands/scratch_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "webapp/base/system_error.hpp"

namespace kelvo::commands {
namespace {

webapp::Unexpected<webapp::Error> system_failure(int errnum) {
  return webapp::fail(webapp::system_error_text(errnum));
}

webapp::Unexpected<webapp::Error> unsafe_directory() {
  return webapp::fail("unsafe update directory");
}

// mkdir -p for the temporary directory itself: parents get mode 0777 before the umask, as
// any program creating a temporary directory would.
int create_parents(const std::filesystem::path& directory) {
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

webapp::Result<std::filesystem::path> temporary_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0') return std::filesystem::path("/tmp");
  std::filesystem::path directory(tmpdir);
  if (directory.is_absolute()) return directory;
  std::error_code error;
  directory = std::filesystem::absolute(directory, error);
  if (error) return system_failure(error.value());
  return directory;
}

namespace {

// Opens `path` as the scratch directory, creating it when missing. Answers nothing (no
// error) when what stands there is not a directory of ours: a link, another kind of file,
// or another user's directory, which we may not even be allowed to open.
webapp::Result<std::optional<ScratchDirectory>> open_if_ours(std::filesystem::path path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_failure(errno);

  // Whatever stands there now is judged through the descriptor, so it cannot be swapped
  // between the test and the use. O_NOFOLLOW refuses a link, O_DIRECTORY anything else.
  webapp::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR || errno == EACCES)
      return std::optional<ScratchDirectory>();
    return system_failure(errno);
  }
  struct stat status = {};
  if (::fstat(fd.get(), &status) != 0) return system_failure(errno);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
    return std::optional<ScratchDirectory>();
  // Left open to others by an older build: ours, so make it private again. Files left in
  // it are never trusted: begin always makes its file afresh.
  if ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return system_failure(errno);
  return std::optional<ScratchDirectory>(ScratchDirectory{std::move(path), std::move(fd)});
}

}  // namespace

webapp::Result<ScratchDirectory> open_scratch_directory() {
  auto temporary = temporary_directory();
  if (!temporary) return webapp::fail(std::move(temporary).error().message);
  if (const int errnum = create_parents(*temporary); errnum != 0) return system_failure(errnum);

  // Any local user can make the shared name first; then this user's own name is used.
  const std::string own_name =
      std::string(kScratchDirectoryName) + "-" + std::to_string(::geteuid());
  for (const std::string& name : {std::string(kScratchDirectoryName), own_name}) {
    auto opened = open_if_ours(*temporary / name);
    if (!opened) return webapp::fail(std::move(opened).error().message);
    if (*opened) return std::move(**opened);
  }
  return unsafe_directory();
}

}  // namespace kelvo::commands
