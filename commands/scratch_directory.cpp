#include "commands/scratch_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

webapp::Result<ScratchDirectory> open_scratch_directory() {
  auto temporary = temporary_directory();
  if (!temporary) return webapp::fail(std::move(temporary).error().message);
  ScratchDirectory scratch{*temporary / kScratchDirectoryName, {}};

  if (const int errnum = create_parents(*temporary); errnum != 0) return system_failure(errnum);
  if (::mkdir(scratch.path.c_str(), 0700) != 0 && errno != EEXIST) return system_failure(errno);

  // Whatever stands there now is judged through the descriptor, so it cannot be swapped
  // between the test and the use. O_NOFOLLOW refuses a link, O_DIRECTORY anything else.
  scratch.fd = webapp::UniqueFd(
      ::open(scratch.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!scratch.fd) {
    if (errno == ELOOP || errno == ENOTDIR) return unsafe_directory();
    return system_failure(errno);
  }
  struct stat status {};
  if (::fstat(scratch.fd.get(), &status) != 0) return system_failure(errno);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return unsafe_directory();
  // Left open to others by an older build: ours, so make it private again.
  if ((status.st_mode & 077) != 0 && ::fchmod(scratch.fd.get(), 0700) != 0) {
    return system_failure(errno);
  }
  return scratch;
}

}  // namespace kelvo::commands
